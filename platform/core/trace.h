// The trace: every platform operation, with its arguments, result and last-error value, in the
// unit's trace ring (see trace.cpp). A record is on the unit when the call that made it returns.
//
// A call hands its arguments over as they are (numbers, codes, addresses, names, bytes), each
// tagged with how it is shown, and the trace copies them into the record; the text ("HKEY_...,
// \"Name\", 0x00020019") is made only when the trace is read. So a traced call builds no text
// and allocates nothing: its arguments go into a buffer on its stack and from there into the ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "norvane/platform.h"

namespace nv::trace {

bool enabled();

// How an item of a record is shown when the trace is read. The low bits name the kind; kGlued
// marks an item shown right after the one before (no ", " between them), kCut a name or text
// kept only as far as the trace's bound of text can reach, with its full shown length.
namespace item {
enum Kind : uint8_t {
    kInt = 1,     // int64: decimal
    kUInt,        // uint64: decimal
    kHex32,       // uint32: 0x0000ABCD
    kPtr,         // uint64 address: 0xabc, or null
    kText,        // uint16 length, bytes: as they are ("HKEY_LOCAL_MACHINE", "null", "-")
    kAscii,       // uint32 count, bytes: a name of ASCII units, quoted
    kWide,        // uint32 count, UTF-16 units: a name, quoted in UTF-8
    kUtf8,        // uint32 count, bytes: a text in UTF-8, quoted
    kBytes,       // uint64 size, then the bytes shown (at most kBytesShown): [n: 01 02 ...]
    kSized,       // uint64: " (size n)", after a result
    kKinds
};
inline constexpr uint8_t kKindMask = 0x3F;
inline constexpr uint8_t kCut = 0x40;
inline constexpr uint8_t kGlued = 0x80;
inline constexpr size_t kBytesShown = 64;
// A name or text is kept up to the unit where its text passes this many bytes of the whole:
// past the trace's bound of an argument text (1024), and the byte after it, which decides where
// a cut falls between characters.
inline constexpr size_t kTextReach = 1026;
// Room for the arguments of any call: a name or text as far as the bound reaches (in UTF-16,
// with a pair of units kept whole) besides what else a call has (a few numbers, two byte dumps
// at most).
inline constexpr size_t kArgsRoom = 2 * (kTextReach + 1) + 512;
inline constexpr size_t kResultRoom = 48;
}  // namespace item

// The items of a call's arguments, or of its result, in a fixed buffer.
class Items {
public:
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;

    template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
    Items& num(T v) {
        if constexpr (std::is_signed_v<T>) return fixed(item::kInt, static_cast<int64_t>(v));
        else return fixed(item::kUInt, static_cast<uint64_t>(v));
    }
    Items& hex32(uint32_t v) { return fixed(item::kHex32, v); }
    Items& ptr(const void* p) { return fixed(item::kPtr, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))); }
    // Text shown as it is: the literal parts of a line.
    Items& text(std::string_view s);
    Items& text(const char* s) { return text(std::string_view(s)); }
    // A zero-terminated name, quoted ("" for none).
    Items& quote(const WCHAR* s);
    // The same, or null for none.
    Items& quote_or_null(const WCHAR* s) { return s ? quote(s) : text("null"); }
    // A text in UTF-8, quoted.
    Items& quote8(std::string_view s);
    // Bytes as [n: 01 02 ...] (at most 64 shown), null for none.
    Items& bytes(const void* p, size_t n);
    // An output buffer as the call left it: only the bytes the call says it wrote (what lies past
    // them is the caller's own memory and stays out of the trace); the address alone when the
    // call does not say.
    Items& written(const void* p, uint32_t size, const uint32_t* returned) {
        if (!p || !returned) return ptr(p);
        return bytes(p, *returned < size ? *returned : size);
    }
    // " (size n)" right after the item before.
    Items& sized(uint64_t n) { return glue().fixed(item::kSized, n); }
    // The next item follows this one without ", " between them.
    Items& glue() {
        glue_ = true;
        return *this;
    }

    const uint8_t* data() const { return buf_; }
    size_t size() const { return used_; }

protected:
    Items(uint8_t* buf, size_t capacity) : buf_(buf), capacity_(capacity) {}

private:
    // The separator the next item takes: none for the first or a glued one, else ", ".
    size_t separator() const { return glue_ || used_ == 0 ? 0 : 2; }
    // Starts an item of `payload` bytes whose text is at least `shown` bytes long; null when it
    // does not fit (the item is left out).
    uint8_t* begin(uint8_t kind, size_t payload, size_t shown) {
        if (used_ + 1 + payload > capacity_) return nullptr;
        uint8_t* p = buf_ + used_;
        *p = static_cast<uint8_t>(kind | (glue_ ? item::kGlued : 0));
        reach_ += separator() + shown;
        glue_ = false;
        used_ += 1 + payload;
        return p + 1;
    }
    template <class V>
    Items& fixed(uint8_t kind, V v) {
        if (uint8_t* p = begin(kind, sizeof v, 1)) std::memcpy(p, &v, sizeof v);
        return *this;
    }
    // How many units of a name of n units are kept: all of them while its text cannot reach the
    // bound, else as many as take the whole text there (`reach_` is a lower bound of its length).
    size_t keep(size_t n) const {
        size_t at = reach_ + separator();
        return at >= item::kTextReach ? 0 : std::min(n, item::kTextReach - at);
    }
    // A name or text of n units (of `unit` bytes each; kept narrowed to bytes when `narrow`),
    // of which `kept` go in; when that is not all of them, `full` is the length of its text.
    Items& counted(uint8_t kind, const void* units, size_t kept, size_t unit, bool cut, uint64_t full);
    uint8_t* buf_;
    size_t capacity_;
    size_t used_ = 0;
    size_t reach_ = 0;
    bool glue_ = false;
};

template <size_t N>
class Fixed : public Items {
public:
    Fixed() : Items(store_, N) {}

private:
    alignas(8) uint8_t store_[N];
};

using Args = Fixed<item::kArgsRoom>;
// A result: a number, an address or a word, a size after it.
using Result = Fixed<item::kResultRoom>;

void record(const char* op, const Items& args, const Items& result);

// Lets go of this process's mapping of the unit's trace (the unit is being closed).
void release();

}  // namespace nv::trace
