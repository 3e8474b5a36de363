// Registry text files (".reg"): reading them into key blocks and writing key blocks back out.
// Used for importing and exporting parts of the unit's registry. Self-contained on purpose: it
// depends on nothing but the standard library, so it can be built and tested on its own.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv::regtext {

// Value types that have a form of their own in the text; any other type is written as hex(N):.
inline constexpr uint32_t kNone = 0;
inline constexpr uint32_t kSz = 1;
inline constexpr uint32_t kExpandSz = 2;
inline constexpr uint32_t kBinary = 3;
inline constexpr uint32_t kDword = 4;
inline constexpr uint32_t kMultiSz = 7;
inline constexpr uint32_t kQword = 11;

// Inputs larger than this are refused without being read.
inline constexpr size_t kMaxInput = size_t{64} << 20;

struct Value {
    std::u16string name;        // "" for the key's default value ("@")
    bool remove = false;        // "name"=-  deletes the value
    uint32_t type = 0;          // REG_SZ 1, REG_EXPAND_SZ 2, REG_BINARY 3, REG_DWORD 4, REG_MULTI_SZ 7,
                                // REG_QWORD 11, any other N via hex(N):
    std::vector<uint8_t> data;  // raw bytes exactly as the registry stores them
    int line = 0;               // 1-based line where the value starts
};

struct KeyBlock {
    std::u16string path;        // full path as written, e.g. u"HKEY_LOCAL_MACHINE\\SYSTEM\\X"
    bool remove = false;        // [-HKEY_...] deletes the key
    std::vector<Value> values;
    int line = 0;
};

// what() is "line N: message".
class ParseError : public std::runtime_error {
public:
    ParseError(int line, const std::string& message);
    int line() const { return line_; }

private:
    int line_;
};

// UTF-8 to UTF-16, strictly: truncated sequences, stray continuation bytes, overlong forms and
// values past U+10FFFF are refused (surrogates in their 3-byte form are taken, as parse() takes
// them). On refusal, nothing is returned and *badAt (when given) is the offset of the first
// byte of the sequence at fault.
std::optional<std::u16string> decode_utf8(std::string_view bytes, size_t* badAt = nullptr);

// UTF-16 to UTF-8; an unpaired surrogate keeps its 3-byte form, which decode_utf8 takes back,
// so that every name survives the round trip.
std::string encode_utf8(std::u16string_view text);

// Reads a registry text file. Accepts UTF-8 (with or without BOM) and UTF-16LE with BOM (FF FE).
// A quoted name or string may run over several lines; the line breaks are part of the text.
// UTF-8 may carry unpaired surrogates in their 3-byte form, so that names which are not valid
// Unicode survive a write and a read. Throws ParseError for anything malformed.
std::vector<KeyBlock> parse(const std::vector<uint8_t>& bytes);

// Writes UTF-8 text beginning with "Windows Registry Editor Version 5.00\r\n\r\n", CRLF line
// ends, a blank line after each block. parse() of the result gives the blocks back (for removed
// values only the name is kept, as there is nothing else to write).
// Throws std::invalid_argument for blocks no file can express: an empty path, a path holding
// a line break, a key (not a removal) whose path starts with '-', or a removal with values.
std::string format(const std::vector<KeyBlock>& blocks);
// The same text in pieces, for a writer that streams blocks as it reads them: the first line
// and the blank line after it, then each block appended to out (format() is the header followed
// by every block). format_block throws as format() does, before appending anything.
std::string format_header();
void format_block(std::string& out, const KeyBlock& b);

}  // namespace nv::regtext
