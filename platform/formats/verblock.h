// The platform's version-block layout, written and read. A version block is a tree of nodes;
// each node is
//
//   WORD   wLength        bytes of the node: header, key, value and children, with the padding
//                         between them (not the padding that may follow the node)
//   WORD   wValueLength   size of the value: bytes for binary data, UTF-16 units (terminator
//                         included) for text
//   WORD   wType          0 binary, 1 text
//   WCHAR  key[]          zero-terminated UTF-16
//   padding to a 32-bit boundary
//   value
//   padding to a 32-bit boundary
//   children, each starting on a 32-bit boundary
//
// Boundaries count from the start of the block. The root is "VS_VERSION_INFO" with the fixed
// part (52 bytes, below) as its binary value; its children are "StringFileInfo" (string tables
// named by language and code page, each holding text nodes) and "VarFileInfo" (binary nodes,
// "Translation" being pairs of language and code page). All numbers are little-endian.
//
// Standard library only: the build's resource generator uses the writer, the platform's
// version calls use the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nv::verblock {

constexpr uint16_t kBinary = 0;
constexpr uint16_t kText = 1;
constexpr size_t kHeaderBytes = 6;
constexpr std::u16string_view kRootKey = u"VS_VERSION_INFO";

// The fixed part of a version block, 13 DWORDs in this order.
struct FixedInfo {
    static constexpr uint32_t kSignature = 0xFEEF04BD;
    static constexpr uint32_t kStructVersion = 0x00010000;
    static constexpr size_t kBytes = 52;

    uint32_t signature = kSignature;
    uint32_t structVersion = kStructVersion;
    uint32_t fileVersionMS = 0;
    uint32_t fileVersionLS = 0;
    uint32_t productVersionMS = 0;
    uint32_t productVersionLS = 0;
    uint32_t flagsMask = 0;
    uint32_t flags = 0;
    uint32_t os = 0;
    uint32_t type = 0;
    uint32_t subtype = 0;
    uint32_t dateMS = 0;
    uint32_t dateLS = 0;

    std::vector<uint8_t> bytes() const;
};

// "a.b.c.d" parts as the two version words.
constexpr uint32_t version_ms(uint16_t a, uint16_t b) { return (uint32_t{a} << 16) | b; }
constexpr uint32_t version_ls(uint16_t c, uint16_t d) { return (uint32_t{c} << 16) | d; }

// ---- Writing -------------------------------------------------------------------------------

// One node of the tree to be written: its value as the bytes that go into the block (for
// text, the UTF-16 units with their terminator, as Node::text makes them; a group has none).
struct Node {
    std::u16string key;
    uint16_t type = kBinary;
    std::vector<uint8_t> value;
    std::vector<Node> children;

    static Node binary(std::u16string key, std::vector<uint8_t> value, std::vector<Node> children = {});
    static Node text(std::u16string key, std::u16string_view value);
    static Node group(std::u16string key, std::vector<Node> children);  // text node, no value
};

// The node and its children in the layout above. Throws std::length_error when a node does
// not fit the 16-bit lengths.
std::vector<uint8_t> encode(const Node& node);

// A whole version block: the fixed part, one string table per entry and the translations.
struct StringTable {
    std::u16string name;  // language and code page in hex, "000004b0"
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};
struct VersionInfo {
    std::optional<FixedInfo> fixed;
    std::vector<StringTable> stringTables;
    std::vector<std::pair<uint16_t, uint16_t>> translations;  // language, code page
};
std::vector<uint8_t> write(const VersionInfo& info);

// ---- Reading -------------------------------------------------------------------------------

// A node found in a block: where its parts lie, all offsets from the start of the block and
// all inside it.
struct NodeView {
    size_t offset = 0;
    uint16_t length = 0;
    uint16_t valueLength = 0;
    uint16_t type = 0;
    std::u16string key;
    size_t valueOffset = 0;
    size_t valueBytes = 0;
    size_t childrenOffset = 0;
    size_t end = 0;  // offset + length
};

// The node at offset, which must lie within [offset, limit) of a block of size bytes; nullopt
// when its lengths, key or value do not fit.
std::optional<NodeView> read_node(const uint8_t* block, size_t size, size_t offset, size_t limit);
// The root node, when the block starts with a sound "VS_VERSION_INFO" node.
std::optional<NodeView> read_root(const uint8_t* block, size_t size);
// The children of a node, in order; nullopt when one of them is not sound.
std::optional<std::vector<NodeView>> children(const uint8_t* block, size_t size, const NodeView& parent);
// Follows a path of keys ("StringFileInfo", "000004b0", "FileVersion"), comparing without
// regard to ASCII case; nullopt when a key is missing or a node on the way is not sound.
std::optional<NodeView> find(const uint8_t* block, size_t size, const std::vector<std::u16string>& path);
// The fixed part of the root, when the root carries one (52 bytes with the signature).
std::optional<FixedInfo> fixed_info(const uint8_t* block, size_t size);

}  // namespace nv::verblock
