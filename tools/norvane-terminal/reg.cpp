// reg: the unit's registry — export and import .reg text, get, set and delete values and keys.
// Everything goes through the platform's Reg* calls, as an application's own code would.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "common.h"
#include "norvane/registry_roots.h"
#include "quoted.h"
#include "regtext.h"

namespace nvt {

namespace {

// ---- Key paths --------------------------------------------------------------------------------

struct KeyPath {
    // Stays null until split_key matches a root, which is how it tells an unknown root.
    HKEY root = nullptr;
    std::string rootName;  // long form
    std::u16string sub;    // without leading or doubled backslashes
    // A bare root comes out without a trailing backslash: "HKEY_CURRENT_USER", but
    // "HKEY_CURRENT_USER\ControlPanel" with a sub-key.
    std::string full() const {
        return sub.empty() ? rootName : rootName + "\\" + nv::utf8(sub);
    }
};

// nullopt when the root is not one of the four.
std::optional<KeyPath> split_key(const std::u16string& text) {
    // Without a backslash the position is npos, so the substr below takes the whole text as the
    // root and the sub-key stays empty.
    size_t slash = text.find(u'\\');
    std::string root = lower(nv::utf8(text.substr(0, slash)));
    KeyPath k;
    // Both sides are lowered, so "hklm" and "HKEY_Local_Machine" match too. The table's own long
    // name is stored, whichever form was typed.
    for (auto& r : nv::registry::kRoots)
        if (root == lower(r.name) || root == lower(r.abbr)) {
            k.root = r.handle();
            k.rootName = r.name;
        }
    if (!k.root) return std::nullopt;
    std::u16string rest = slash == std::u16string::npos ? u"" : text.substr(slash + 1);
    // Runs of backslashes shrink to one and those at either end go: "HKLM\\Drivers\\\Active\"
    // gives the sub-key "Drivers\Active". The paths handed to the Reg* calls therefore hold no
    // empty parts.
    for (char16_t c : rest) {
        if (c == u'\\' && (k.sub.empty() || k.sub.back() == u'\\')) continue;
        k.sub.push_back(c);
    }
    while (!k.sub.empty() && k.sub.back() == u'\\') k.sub.pop_back();
    return k;
}

// The form for command line arguments, where an unknown root is a usage error. The import calls
// split_key itself, because its message has to name the line of the file.
KeyPath parse_key(const std::string& text) {
    auto k = split_key(utf16_arg(text, "key"));
    if (!k)
        throw UsageError("key '" + text +
                         "' must start with HKLM, HKCU, HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER (e.g. "
                         "'HKLM\\Drivers\\Active')");
    return *k;
}

// "@" and "" name the key's default value.
std::u16string value_name(const std::string& v) { return v == "@" ? u"" : utf16_arg(v, "value name"); }
// The reverse of value_name for messages and listings: the default value, whose name is empty, is
// shown as "@".
std::string show_name(const std::u16string& n) { return n.empty() ? "@" : nv::utf8(n); }

// Owns an open handle and closes it on every way out of a scope, exceptions included. A copy would
// close the same handle a second time, so it is handed on by reference.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

// Opens an existing key; Failure when it cannot be.
void open_key(const KeyPath& k, REGSAM sam, Key& out) {
    LONG rc = RegOpenKeyExW(k.root, k.sub.c_str(), 0, sam, &out.h);
    if (rc == ERROR_FILE_NOT_FOUND) {
        // The handle is cleared before the throw, because unwinding runs the caller's ~Key and it
        // must not close what a failed open may have left there.
        out.h = nullptr;
        throw Failure("no key " + k.full());
    }
    if (rc != ERROR_SUCCESS) {
        out.h = nullptr;
        throw Failure("cannot open " + k.full() + ": error " + error_text(static_cast<uint32_t>(rc)));
    }
}

// ---- Reading a key ----------------------------------------------------------------------------

struct RegValue {
    // One value as the registry holds it: data keeps the raw bytes, string terminators included,
    // and type may be a code that type_name has no word for.
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// Reads the values by index until the registry reports no more. The two buffers are shared by all
// the values and only grow, so one long value costs a retry once and not for each value after it.
std::vector<RegValue> enum_values(HKEY h, const std::string& where) {
    std::vector<RegValue> out;
    std::vector<WCHAR> name(256);
    std::vector<uint8_t> data(4096);
    for (DWORD i = 0;; ++i) {
        // Repeats the same index after a buffer has grown; a break moves on to the next index.
        for (;;) {
            // Both sizes are in and out parameters: the call overwrites them, so they are set
            // afresh from the buffers before each try.
            DWORD cName = static_cast<DWORD>(name.size());
            DWORD cData = static_cast<DWORD>(data.size());
            DWORD type = 0;
            LONG rc = RegEnumValueW(h, i, name.data(), &cName, nullptr, &type, data.data(), &cData);
            if (rc == ERROR_NO_MORE_ITEMS) return out;
            if (rc == ERROR_MORE_DATA) {
                // The error does not say which buffer was short. A reported data size above the
                // buffer means the data; otherwise it must be the name, which doubles from 256 up
                // to 65536 units and then gives up. If both are short, the data grows first and
                // the name on a later try.
                if (cData > data.size())
                    data.resize(cData);
                else if (name.size() < 65536)
                    name.resize(name.size() * 2);
                else
                    throw Failure("cannot read the values of " + where + ": a value name is too long");
                continue;
            }
            if (rc != ERROR_SUCCESS)
                throw Failure("cannot read the values of " + where + ": error " + error_text(static_cast<uint32_t>(rc)));
            // The name is built from the returned length and the data is cut to the returned size,
            // since both buffers still hold leftovers of earlier, longer values.
            out.push_back({std::u16string(name.data(), cName), type,
                           std::vector<uint8_t>(data.begin(), data.begin() + cData)});
            break;
        }
    }
}

// The direct sub-keys only, by the same grow and retry scheme as enum_values, with just a name
// buffer to grow.
std::vector<std::u16string> enum_keys(HKEY h, const std::string& where) {
    std::vector<std::u16string> out;
    std::vector<WCHAR> name(256);
    for (DWORD i = 0;; ++i) {
        for (;;) {
            DWORD cName = static_cast<DWORD>(name.size());
            LONG rc = RegEnumKeyExW(h, i, name.data(), &cName, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) return out;
            // Once the name buffer has reached 65536 units this test fails, and ERROR_MORE_DATA
            // falls through to the throw below instead of looping for ever.
            if (rc == ERROR_MORE_DATA && name.size() < 65536) {
                name.resize(name.size() * 2);
                continue;
            }
            if (rc != ERROR_SUCCESS)
                throw Failure("cannot read the sub-keys of " + where + ": error " + error_text(static_cast<uint32_t>(rc)));
            out.emplace_back(name.data(), cName);
            break;
        }
    }
}

// ---- Showing values ---------------------------------------------------------------------------

std::string type_name(uint32_t t) {
    // The words are the ones encode takes for --type, except none, dword_be and link: those are
    // for showing, and such a value is set by its code, as hex(5) for dword_be.
    switch (t) {
        case REG_NONE: return "none";
        case REG_SZ: return "sz";
        case REG_EXPAND_SZ: return "expand_sz";
        case REG_BINARY: return "binary";
        case REG_DWORD: return "dword";
        case REG_DWORD_BIG_ENDIAN: return "dword_be";
        case REG_LINK: return "link";
        case REG_MULTI_SZ: return "multi_sz";
        case REG_QWORD: return "qword";
        default: {
            // Large enough for the longest form: "hex(", eight digits, ")" and the NUL make 14
            // characters.
            char b[24];
            std::snprintf(b, sizeof b, "hex(%x)", static_cast<unsigned>(t));
            return b;
        }
    }
}

// Joins little-endian byte pairs into UTF-16 units: 41 00 becomes "A". An odd last byte would be
// dropped, so show_data asks for an even size before it calls this.
std::u16string units(const std::vector<uint8_t>& d) {
    std::u16string s;
    for (size_t i = 0; i + 1 < d.size(); i += 2) s.push_back(static_cast<char16_t>(d[i] | (d[i + 1] << 8)));
    return s;
}

// Readable data and its JSON value.
std::pair<std::string, Json> show_data(const RegValue& v) {
    // A typed reading is used just when the size fits the type. Data that does not fit, such as a
    // REG_DWORD of three bytes, falls through to the hex form at the end, so it is still shown in
    // full.
    const auto& d = v.data;
    if (v.type == REG_DWORD && d.size() == 4) {
        uint32_t x;
        std::memcpy(&x, d.data(), 4);
        return {std::to_string(x) + " (" + hex32(x) + ")", x};
    }
    if (v.type == REG_QWORD && d.size() == 8) {
        uint64_t x;
        std::memcpy(&x, d.data(), 8);
        // Sixteen digits with the prefix and the NUL need 19 characters. The value 300 is shown as
        // 300 (0x000000000000012C).
        char b[32];
        std::snprintf(b, sizeof b, "0x%016llX", static_cast<unsigned long long>(x));
        return {std::to_string(x) + " (" + b + ")", x};
    }
    if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && d.size() % 2 == 0) {
        std::u16string s = units(d);
        // One closing NUL is taken off as the terminator; further ones stay part of the text. Data
        // without one, empty data included, is marked in the readable form, while the JSON value
        // is the bare text.
        bool terminated = !s.empty() && s.back() == 0;
        if (terminated) s.pop_back();
        std::string t = nv::utf8(s);
        return {nv::quoted(t) + (terminated ? "" : " (no terminator)"), t};
    }
    if (v.type == REG_MULTI_SZ && d.size() % 2 == 0) {
        std::u16string s = units(d);
        std::vector<std::string> parts;
        // Splits at each NUL. The units a 0 b 0 0 give "a" and "b", and the last NUL, met with
        // nothing collected, ends the list. An empty string inside the list is kept: a 0 0 b 0 0
        // gives "a", "" and "b".
        std::u16string cur;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != 0) {
                cur.push_back(s[i]);
                continue;
            }
            if (cur.empty() && (i + 1 == s.size())) break;  // the list's final terminator
            parts.push_back(nv::utf8(cur));
            cur.clear();
        }
        // Data that ends without a NUL still shows its last string.
        if (!cur.empty()) parts.push_back(nv::utf8(cur));
        std::string shown;
        for (auto& p : parts) shown += (shown.empty() ? "" : ", ") + nv::quoted(p);
        return {"[" + shown + "]", parts};
    }
    // Every other type, and data whose size did not fit its type. The byte count is added from 17
    // bytes on, where counting by eye gets hard.
    std::string shown = d.empty() ? "(empty)" : hex_bytes(d.data(), d.size());
    if (d.size() > 16) shown += " (" + std::to_string(d.size()) + " bytes)";
    return {shown, hex_compact(d.data(), d.size())};
}

// The raw bytes and the type code stand beside the decoded value, so a script can tell apart what
// decoding makes equal, such as a string with and without its terminator. The default value has
// the name "" here, not "@".
Json value_json(const RegValue& v) {
    return {{"name", nv::utf8(v.name)},
            {"type", type_name(v.type)},
            {"typeCode", v.type},
            {"size", v.data.size()},
            {"hex", hex_compact(v.data.data(), v.data.size())},
            {"value", show_data(v).second}};
}

// ---- reg get ----------------------------------------------------------------------------------

struct GetOptions {
    // An empty value text is a real request, the default value, so hasValue records whether the
    // argument was given at all.
    std::string key, value;
    bool hasValue = false;
    bool json = false;
};

int run_get(const GetOptions& o) {
    KeyPath k = parse_key(o.key);
    require_unit();
    Key key;
    open_key(k, KEY_READ, key);
    if (o.hasValue) {
        std::u16string name = value_name(o.value);
        RegValue v{name, 0, {}};
        LONG rc = ERROR_SUCCESS;
        // The size and the bytes are read in one view, so they are of the same value.
        nv::unit_view([&] {
            DWORD type = 0, size = 0;
            rc = RegQueryValueExW(key.h, name.c_str(), nullptr, &type, nullptr, &size);
            while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
                v.data.resize(size);
                DWORD got = size;
                rc = RegQueryValueExW(key.h, name.c_str(), nullptr, &type, v.data.data(), &got);
                if (rc == ERROR_SUCCESS) {
                    v.type = type;
                    v.data.resize(got);
                    break;
                }
                size = got;  // it grew in the meantime (a reader that may not write reads call by call)
            }
        });
        if (rc == ERROR_FILE_NOT_FOUND) throw Failure("no value " + show_name(name) + " in " + k.full());
        if (rc != ERROR_SUCCESS)
            throw Failure("cannot read " + show_name(name) + " in " + k.full() + ": error " +
                          error_text(static_cast<uint32_t>(rc)));
        if (o.json) {
            Json j = value_json(v);
            j["key"] = k.full();
            print_json(j);
        } else {
            std::cout << show_name(v.name) << " = " << type_name(v.type) << " " << show_data(v).first << '\n';
        }
        return 0;
    }
    // The values and the sub-keys are read in one view: the listing is of one moment.
    std::vector<RegValue> values;
    std::vector<std::u16string> keys;
    nv::unit_view([&] {
        values = enum_values(key.h, k.full());
        keys = enum_keys(key.h, k.full());
    });
    if (o.json) {
        Json vs = Json::array(), ks = Json::array();
        for (auto& v : values) vs.push_back(value_json(v));
        for (auto& s : keys) ks.push_back(nv::utf8(s));
        print_json({{"key", k.full()}, {"values", vs}, {"keys", ks}});
        return 0;
    }
    std::cout << k.full() << '\n';
    if (values.empty()) std::cout << "  (no values)\n";
    for (auto& v : values)
        std::cout << "  " << show_name(v.name) << " = " << type_name(v.type) << " " << show_data(v).first << '\n';
    if (!keys.empty()) {
        std::string s;
        for (auto& n : keys) s += (s.empty() ? "" : ", ") + nv::utf8(n);
        std::cout << "  sub-keys: " << s << '\n';
    }
    return 0;
}

// ---- reg set ----------------------------------------------------------------------------------

struct SetOptions {
    // data is a list for the sake of multi_sz, which takes one argument per string; encode holds
    // the other types to exactly one.
    std::string key, value, type;
    std::vector<std::string> data;
};

// Digits pair up into bytes and separators are optional: "01,02,ff" and "0102ff" give the same
// three bytes. A digit left alone counts as a byte of its own, so "1,2" gives 01 02 and "123"
// gives 12 03. Empty text gives no bytes.
std::vector<uint8_t> parse_hex_bytes(const std::string& text) {
    std::vector<uint8_t> out;
    // The first digit of a pair while it waits for the second; -1 when none is waiting.
    int hi = -1;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == ':' || c == '-') {
            if (hi >= 0) {  // a single digit between separators
                out.push_back(static_cast<uint8_t>(hi));
                hi = -1;
            }
            continue;
        }
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0) throw UsageError("DATA: not a hex byte list (e.g. 01,02,ff): '" + text + "'");
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    if (hi >= 0) out.push_back(static_cast<uint8_t>(hi));
    return out;
}

// Low byte first, the reverse of units: "A" becomes 41 00. No terminator is added here; encode
// puts it into the text beforehand where the type needs one.
std::vector<uint8_t> text_bytes(const std::u16string& s) {
    std::vector<uint8_t> b;
    for (char16_t c : s) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}

// The type code and the bytes for --type and DATA.
std::pair<uint32_t, std::vector<uint8_t>> encode(const std::string& typeText, const std::vector<std::string>& data) {
    std::string t = lower(typeText);
    // Called by every type but multi_sz. It refuses a missing or extra DATA argument before the
    // text is parsed, and names the type as the user typed it.
    auto one = [&]() -> const std::string& {
        if (data.size() != 1)
            throw UsageError("--type " + typeText + " takes one DATA argument, got " + std::to_string(data.size()));
        return data[0];
    };
    if (t == "dword") {
        auto x = static_cast<uint32_t>(parse_number(one(), 0xFFFFFFFFu, "DATA"));
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &x, 4);
        return {REG_DWORD, b};
    }
    if (t == "qword") {
        uint64_t x = parse_number(one(), UINT64_MAX, "DATA");
        std::vector<uint8_t> b(8);
        std::memcpy(b.data(), &x, 8);
        return {REG_QWORD, b};
    }
    if (t == "sz" || t == "expand_sz") {
        // The terminator is part of the stored bytes: "NV" becomes 4E 00 56 00 00 00, six bytes.
        // show_data would otherwise mark the value as having no terminator.
        auto b = text_bytes(utf16_arg(one(), "DATA") + u'\0');
        return {t == "sz" ? REG_SZ : REG_EXPAND_SZ, b};
    }
    if (t == "multi_sz") {
        std::u16string all;
        for (auto& s : data) {
            // An empty string would put two NULs in a row, which readers of such a list take for
            // its end, so the strings after it would be lost to them.
            if (s.empty()) throw UsageError("--type multi_sz: a string of the list cannot be empty");
            all += utf16_arg(s, "DATA") + u'\0';
        }
        // The extra NUL closes the list: "a" and "b" become a 0 b 0 0. With no DATA at all the
        // value is this one NUL, an empty list.
        all += u'\0';
        return {REG_MULTI_SZ, text_bytes(all)};
    }
    if (t == "binary") return {REG_BINARY, parse_hex_bytes(one())};
    // Needs at least one character between the brackets, hence more than five in all. For
    // "hex(10)" the substr takes 7 - 5 = 2 characters, and the "0x" put before them makes the code
    // 0x10, which is 16.
    if (t.size() > 5 && t.rfind("hex(", 0) == 0 && t.back() == ')') {
        auto code = static_cast<uint32_t>(parse_number("0x" + t.substr(4, t.size() - 5), 0xFFFFFFFFu, "--type hex(N)"));
        return {code, parse_hex_bytes(one())};
    }
    throw UsageError("--type must be dword, sz, expand_sz, multi_sz, binary, qword or hex(N), got '" + typeText + "'");
}

int run_set(const SetOptions& o) {
    KeyPath k = parse_key(o.key);
    // All arguments are checked before the key is created, so a bad type or DATA leaves no new,
    // empty key behind.
    auto [type, bytes] = encode(o.type, o.data);
    std::u16string name = value_name(o.value);
    require_unit();
    Key key;
    LONG rc = RegCreateKeyExW(k.root, k.sub.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key.h, nullptr);
    if (rc != ERROR_SUCCESS) {
        // As in open_key, the handle is cleared so that ~Key does not close what a failed call
        // left.
        key.h = nullptr;
        throw Failure("cannot open or create " + k.full() + ": error " + error_text(static_cast<uint32_t>(rc)));
    }
    rc = RegSetValueExW(key.h, name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    if (rc != ERROR_SUCCESS)
        throw Failure("cannot set " + show_name(name) + " in " + k.full() + ": error " + error_text(static_cast<uint32_t>(rc)));
    // Asks the registry to write the change out before it is reported as done.
    RegFlushKey(key.h);
    // The line printed is made from the encoded bytes, by the code that reg get uses, so the user
    // sees what was sent to the registry and not the text as typed.
    RegValue v{name, type, bytes};
    std::cout << k.full() << "\\" << show_name(name) << " = " << type_name(type) << " " << show_data(v).first << '\n';
    return 0;
}

// ---- reg delete -------------------------------------------------------------------------------

struct DeleteOptions {
    // hasValue decides between one value and a whole key. It cannot be read off an empty value
    // text: "" names the default value, and taking it for "omitted" would delete the key.
    std::string key, value;
    bool hasValue = false;
};

int run_delete(const DeleteOptions& o) {
    KeyPath k = parse_key(o.key);
    // An empty sub-key path names the root itself, so it is refused before the delete call can see
    // it.
    if (!o.hasValue && k.sub.empty()) throw UsageError("a root key cannot be deleted");
    require_unit();
    if (o.hasValue) {
        Key key;
        open_key(k, KEY_SET_VALUE, key);
        std::u16string name = value_name(o.value);
        LONG rc = RegDeleteValueW(key.h, name.c_str());
        if (rc == ERROR_FILE_NOT_FOUND) throw Failure("no value " + show_name(name) + " in " + k.full());
        if (rc != ERROR_SUCCESS)
            throw Failure("cannot delete " + show_name(name) + " in " + k.full() + ": error " +
                          error_text(static_cast<uint32_t>(rc)));
        RegFlushKey(key.h);
        std::cout << "deleted value " << show_name(name) << " in " << k.full() << '\n';
        return 0;
    }
    // No sub-keys are walked here: the one call is relied on to take the whole tree below the key
    // with it.
    LONG rc = RegDeleteKeyW(k.root, k.sub.c_str());
    if (rc == ERROR_FILE_NOT_FOUND) throw Failure("no key " + k.full());
    if (rc != ERROR_SUCCESS) throw Failure("cannot delete " + k.full() + ": error " + error_text(static_cast<uint32_t>(rc)));
    // The deleted key has no handle left to flush, so the flush goes through its root.
    RegFlushKey(k.root);
    std::cout << "deleted key " << k.full() << " and its sub-keys\n";
    return 0;
}

// ---- reg export -------------------------------------------------------------------------------

// Where the text goes: standard output, or a file that takes the place of the named one only
// when the whole export is written (a failed export leaves the file as it was). Written in
// pieces of 64 KiB as the blocks are formatted.
class ExportSink {
public:
    explicit ExportSink(const std::string& file) : file_(file) {
        if (file_.empty() || file_ == "-") {
            out_ = stdout;
            return;
        }
        struct stat st {};
        if (::stat(file_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            // A device or a pipe (/dev/stdout, a FIFO) is written as it is, there is nothing
            // to put in its place.
            if (S_ISDIR(st.st_mode)) throw Failure("cannot write " + file_ + ": it is a folder");
            out_ = std::fopen(file_.c_str(), "wb");
            if (!out_) throw Failure("cannot write " + file_ + ": " + std::strerror(errno));
            direct_ = true;
            return;
        }
        // A link to a file is followed: the file it leads to is the one replaced.
        std::error_code ec;
        auto real = std::filesystem::canonical(file_, ec);
        std::string target = ec ? file_ : real.string();
        temp_ = target + ".partial-XXXXXX";
        target_ = target;
        clear_stale_partials(target);
        int fd = ::mkstemp(temp_.data());
        // Held while this export writes it: the mark of a live copy (see clear_stale_partials).
        if (fd >= 0) ::flock(fd, LOCK_EX);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            // No room for a copy beside it (a folder the user may not write into): the file
            // itself is written, as it can be.
            temp_.clear();
            out_ = std::fopen(file_.c_str(), "wb");
            if (!out_) throw Failure("cannot write " + file_ + ": " + std::strerror(errno));
            direct_ = true;
            return;
        }
        if (fd < 0) throw Failure("cannot write " + file_ + ": " + std::strerror(errno));
        out_ = ::fdopen(fd, "wb");
        if (!out_) {
            int e = errno;
            ::close(fd);
            ::unlink(temp_.c_str());
            throw Failure("cannot write " + file_ + ": " + std::strerror(e));
        }
    }
    ~ExportSink() {
        if (direct_ && out_) std::fclose(out_);
        if (!temp_.empty() && out_) {  // not finished: the partial copy goes
            std::fclose(out_);
            ::unlink(temp_.c_str());
        }
    }
    std::string& buffer() { return buf_; }
    // Standard output could not take the text; the console says so when the command ends.
    struct StdoutFailed {};
    // Passes the buffer on once it holds enough to be worth a write.
    void pass(bool all = false) {
        if (buf_.empty() || (!all && buf_.size() < (size_t{1} << 16))) return;
        if (out_ == stdout) {
            std::cout.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
            if (!std::cout) throw StdoutFailed{};
        } else if (std::fwrite(buf_.data(), 1, buf_.size(), out_) != buf_.size()) {
            fail();
        }
        buf_.clear();
    }
    void finish() {
        pass(true);
        if (out_ == stdout) return;  // flushed, and any failure said, when the command ends
        if (std::fflush(out_) != 0) fail();
        if (direct_) {
            FILE* f = out_;
            out_ = nullptr;
            if (std::fclose(f) != 0) fail();
            return;
        }
        if (temp_.empty()) return;
        // The file is given the mode a newly made file of the user gets, as a plain write would.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(::fileno(out_), 0666 & ~mask);
        // The copy takes the file's place while it is still open and locked: once closed, another
        // export of the same file would take it for one a killed export left, and remove it.
        FILE* f = out_;
        out_ = nullptr;
        if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
            int e = errno;
            std::fclose(f);
            ::unlink(temp_.c_str());
            throw Failure("cannot write " + file_ + ": " + std::strerror(e));
        }
        if (std::fclose(f) != 0) fail();
    }

private:
    // Reads errno, so it must be called straight after the call that failed, with nothing in
    // between.
    [[noreturn]] void fail() {
        throw Failure("cannot write " + file_ + ": " + std::strerror(errno));
    }
    // Copies of the same file that earlier exports left when they were stopped (a kill): one
    // that no live export holds is removed. Only names this command makes are looked at.
    static void clear_stale_partials(const std::string& target) {
        std::filesystem::path t(target);
        // A bare name such as "backlight.reg" has no parent path and means the current folder.
        std::string folder = t.parent_path().empty() ? "." : t.parent_path().string();
        std::string prefix = t.filename().string() + ".partial-";
        DIR* d = ::opendir(folder.c_str());
        // Clearing is a courtesy to the user's folder: where it cannot be listed, the export goes
        // on without it.
        if (!d) return;
        // Names are collected first and removed after the folder is closed, so it does not change
        // while it is being read.
        std::vector<std::string> stale;
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            // The prefix and exactly six more characters, as mkstemp fills in: for "a.reg" the
            // prefix has 14 characters, so only names of 20 are taken.
            if (n.size() == prefix.size() + 6 && n.compare(0, prefix.size(), prefix) == 0)
                stale.push_back(folder + "/" + n);
        }
        ::closedir(d);
        for (auto& path : stale) {
            // O_NOFOLLOW refuses a link that bears such a name, and O_NONBLOCK keeps a FIFO from
            // holding up the command.
            int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st {};
            // A running export holds the lock, so the attempt fails at once and its copy stays.
            // The system drops the lock when a process ends, however it ends, so an abandoned copy
            // can be locked and is removed.
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                ::unlink(path.c_str());
            ::close(fd);
        }
    }
    // file_ is the name as the user gave it, used in messages; target_ is that name with links
    // resolved, the one the rename replaces.
    std::string file_, target_, temp_, buf_;
    // Null once finish has closed the file, which tells the destructor that nothing is left to do.
    FILE* out_ = nullptr;
    bool direct_ = false;
};

// The name of the sub-key at index, or nothing past the last one.
std::optional<std::u16string> key_at(HKEY h, DWORD index, std::vector<WCHAR>& name, const std::u16string& where) {
    for (;;) {
        DWORD cName = static_cast<DWORD>(name.size());
        LONG rc = RegEnumKeyExW(h, index, name.data(), &cName, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return std::nullopt;
        if (rc == ERROR_MORE_DATA && name.size() < 65536) {
            name.resize(name.size() * 2);
            continue;
        }
        if (rc != ERROR_SUCCESS)
            throw Failure("cannot read the sub-keys of " + nv::utf8(where) + ": error " +
                          error_text(static_cast<uint32_t>(rc)));
        return std::u16string(name.data(), cName);
    }
}

struct ExportCount {
    size_t keys = 0, values = 0;
};

// The blocks of the tree read so far and not yet written. The tree is read in one view of the
// unit and written once the view has ended, so the store's log is held back for the reading
// alone, not for the formatting and the writing. The blocks are packed one after the other in
// one buffer (a block: its path, its number of values, then each value's type, name and bytes,
// every length before what it measures), a few bytes a value over the registry's own; a tree
// larger than kHeldMost is passed on in pieces while the view lasts, so the memory stays bounded.
class Held {
public:
    static constexpr size_t kHeldMost = size_t{32} << 20;
    void begin_block(const std::u16string& path, size_t values) {
        put_text(path);
        put32(values);
    }
    void put_value(const RegValue& v) {
        put32(v.type);
        put_text(v.name);
        put32(v.data.size());
        bytes_.append(reinterpret_cast<const char*>(v.data.data()), v.data.size());
    }
    bool full() const { return bytes_.size() >= kHeldMost; }
    // Formats the held blocks into the sink and lets them go.
    void write(ExportSink& sink) {
        at_ = 0;
        nv::regtext::KeyBlock b;
        while (at_ < bytes_.size()) {
            get_text(b.path);
            b.values.resize(get32());
            for (auto& v : b.values) {
                v.type = get32();
                get_text(v.name);
                size_t n = get32();
                const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data() + at_);
                v.data.assign(p, p + n);
                at_ += n;
            }
            try {
                nv::regtext::format_block(sink.buffer(), b);
            } catch (const std::invalid_argument& e) {
                throw Failure("cannot write " + nv::utf8(b.path) + " as .reg text: " + e.what());
            }
            sink.pass();
        }
        bytes_.clear();
    }

private:
    void put32(size_t v) {
        auto x = static_cast<uint32_t>(v);
        bytes_.append(reinterpret_cast<const char*>(&x), sizeof x);
    }
    void put_text(const std::u16string& t) {
        put32(t.size());
        bytes_.append(reinterpret_cast<const char*>(t.data()), t.size() * sizeof(char16_t));
    }
    uint32_t get32() {
        uint32_t x;
        std::memcpy(&x, bytes_.data() + at_, sizeof x);
        at_ += sizeof x;
        return x;
    }
    void get_text(std::u16string& t) {
        t.resize(get32());
        std::memcpy(t.data(), bytes_.data() + at_, t.size() * sizeof(char16_t));
        at_ += t.size() * sizeof(char16_t);
    }
    std::string bytes_;
    size_t at_ = 0;
};

// Reads the block of one key (its path and values) into the held blocks.
void export_block(HKEY h, const std::u16string& path, Held& held, ExportSink& sink, ExportCount& count) {
    auto values = enum_values(h, nv::utf8(path));
    held.begin_block(path, values.size());
    for (auto& v : values) held.put_value(v);
    ++count.keys;
    count.values += values.size();
    if (held.full()) held.write(sink);
}

// The key and every key below it, parents before their sub-keys, sub-keys in the order they were
// made. The walk keeps its own stack of open keys (one per level, each with the index of its
// next sub-key), so no depth of tree can exhaust the program's stack; the path in hand grows
// and shrinks with it.
void export_tree(HKEY top, std::u16string path, Held& held, ExportSink& sink, ExportCount& count) {
    struct Level {
        HKEY h;
        size_t parentPath;  // the length of the parent's path, given back on leaving
        DWORD next = 0;
    };
    std::vector<Level> stack;
    struct CloseAll {
        std::vector<Level>& s;
        ~CloseAll() {
            for (auto& l : s)
                if (l.h) RegCloseKey(l.h);
        }
    } closeAll{stack};
    std::vector<WCHAR> name(256);
    export_block(top, path, held, sink, count);
    stack.push_back({nullptr, path.size(), 0});  // the top key's handle stays its caller's
    while (!stack.empty()) {
        Level& level = stack.back();
        auto sub = key_at(level.h ? level.h : top, level.next, name, path);
        if (!sub) {
            if (level.h) RegCloseKey(level.h);
            path.resize(level.parentPath);
            stack.pop_back();
            continue;
        }
        ++level.next;
        HKEY child = nullptr;
        LONG rc = RegOpenKeyExW(level.h ? level.h : top, sub->c_str(), 0, KEY_READ, &child);
        if (rc != ERROR_SUCCESS)
            throw Failure("cannot open " + nv::utf8(path) + "\\" + nv::utf8(*sub) + ": error " +
                          error_text(static_cast<uint32_t>(rc)));
        size_t parentPath = path.size();
        path += u'\\';
        path += *sub;
        stack.push_back({child, parentPath, 0});
        export_block(child, path, held, sink, count);
    }
}

struct ExportOptions {
    std::string key, file;
};

int run_export(const ExportOptions& o) {
    KeyPath k = parse_key(o.key);
    require_unit();
    Key key;
    open_key(k, KEY_READ, key);
    ExportSink sink(o.file);
    sink.buffer() = nv::regtext::format_header();
    ExportCount count;
    Held held;
    try {
        // The tree is read as one snapshot: a write made while the export runs is either wholly
        // in it or not at all.
        nv::unit_view([&] { export_tree(key.h, nv::utf16(k.full()), held, sink, count); });
        held.write(sink);
        sink.finish();
    } catch (const ExportSink::StdoutFailed&) {
        return 1;
    }
    if (o.file.empty() || o.file == "-") return 0;
    std::cout << "exported " << k.full() << " (" << count.keys << (count.keys == 1 ? " key, " : " keys, ")
              << count.values << (count.values == 1 ? " value" : " values") << ") to " << o.file << '\n';
    return 0;
}

// ---- reg import -------------------------------------------------------------------------------

// Reads fd to its end, never holding more than the import limit: a source that goes on past it
// (a device, an endless pipe) is refused as soon as it does, not after it was read whole.
std::vector<uint8_t> read_bounded(int fd, const std::string& name) {
    std::vector<uint8_t> bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal interrupted the read before any byte came; it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure("cannot read " + name + ": " + std::strerror(errno));
        if (n == 0) return bytes;
        // Checked before the bytes are added, so the result never passes the limit. Input of
        // exactly the limit is accepted.
        if (bytes.size() + static_cast<size_t>(n) > nv::regtext::kMaxInput)
            throw Failure(name + ": larger than " + std::to_string(nv::regtext::kMaxInput >> 20) + " MiB");
        bytes.insert(bytes.end(), buf, buf + n);
    }
}

std::vector<uint8_t> read_file(const std::string& file) {
    // Standard input, as reg export writes to standard output without a file.
    if (file == "-") return read_bounded(STDIN_FILENO, "standard input");
    // Opened without waiting, then looked at through the descriptor: what is read is what was
    // checked, and a FIFO or device named here never blocks the command.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw Failure("cannot read " + file + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Kept before close, which may change errno.
        int e = errno;
        ::close(fd);
        throw Failure("cannot read " + file + ": " + std::strerror(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure("cannot read " + file + ": " +
                      (S_ISDIR(st.st_mode) ? std::string("it is a folder")
                                           : std::string("not a regular file (give a file, or - for standard input)")));
    }
    try {
        // The size alone is enough to refuse a large file without reading it. read_bounded still
        // counts, as the file may grow after this check.
        if (static_cast<uint64_t>(st.st_size) > nv::regtext::kMaxInput)
            throw Failure(file + ": larger than " + std::to_string(nv::regtext::kMaxInput >> 20) + " MiB");
        // The descriptor is closed once on each path: after a good read here, or in the handler
        // when the read throws.
        auto bytes = read_bounded(fd, file);
        ::close(fd);
        return bytes;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

int run_import(const std::string& path) {
    auto bytes = read_file(path);
    const std::string file = path == "-" ? std::string("standard input") : path;
    // Everything is checked before anything is written.
    std::vector<nv::regtext::KeyBlock> blocks;
    try {
        blocks = nv::regtext::parse(bytes);
    } catch (const nv::regtext::ParseError& e) {
        throw Failure(file + ": " + e.what() + "; nothing was imported");
    }
    // Runs parallel to blocks: each pass of the loop adds one entry or throws, so paths[i] belongs
    // to blocks[i] when the changes are applied.
    std::vector<KeyPath> paths;
    for (auto& b : blocks) {
        // split_key and not parse_key, so that the message can give the file and line instead of a
        // usage error.
        auto k = split_key(b.path);
        if (!k)
            throw Failure(file + ": line " + std::to_string(b.line) + ": unknown root key in [" + nv::utf8(b.path) +
                          "]; nothing was imported");
        if (b.remove && k->sub.empty())
            throw Failure(file + ": line " + std::to_string(b.line) + ": a root key cannot be deleted; nothing was imported");
        // The registry takes names up to their first NUL: a key path or value name holding one
        // would land in another key or value, so the file is refused instead.
        if (b.path.find(u'\0') != std::u16string::npos)
            throw Failure(file + ": line " + std::to_string(b.line) +
                          ": a key path cannot hold a NUL character; nothing was imported");
        for (auto& v : b.values)
            if (v.name.find(u'\0') != std::u16string::npos)
                throw Failure(file + ": line " + std::to_string(v.line) +
                              ": a value name cannot hold a NUL character; nothing was imported");
        paths.push_back(*k);
    }
    // Asked for only now, so a malformed file is reported whether or not there is a unit to import
    // into.
    require_unit();

    size_t keys = 0, set = 0, removedValues = 0, removedKeys = 0;
    // The roots the file touched, each once, for the flush at the end.
    std::set<HKEY> roots;
    // The whole file is one change of the unit: a block that fails takes every block before it
    // back with it, so the registry is either as the file says or exactly as it was.
    auto apply = [&] {
        // Blocks are applied in file order, and order carries meaning: a block that deletes a key
        // followed by one that fills it leaves the key with just the new values.
        for (size_t i = 0; i < blocks.size(); ++i) {
            const auto& b = blocks[i];
            const KeyPath& k = paths[i];
            // Builds the exception and leaves the throw to the caller. Throwing it out of apply is
            // what ends the whole change.
            auto failed = [&](int line, const std::string& what, LONG rc) {
                return Failure(file + ": line " + std::to_string(line) + ": " + what + ": error " +
                               error_text(static_cast<uint32_t>(rc)) +
                               "; nothing was imported, the registry is as it was");
            };
            roots.insert(k.root);
            if (b.remove) {
                LONG rc = RegDeleteKeyW(k.root, k.sub.c_str());
                // A key that is already absent is what the file asked for, so it is no failure; it
                // is just not counted as deleted.
                if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) throw failed(b.line, "cannot delete " + k.full(), rc);
                if (rc == ERROR_SUCCESS) ++removedKeys;
                continue;
            }
            // Lives for one pass of the loop, so a file with many blocks holds one key open at a
            // time.
            Key key;
            LONG rc = RegCreateKeyExW(k.root, k.sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.h, nullptr);
            if (rc != ERROR_SUCCESS) {
                key.h = nullptr;
                throw failed(b.line, "cannot create " + k.full(), rc);
            }
            // Counts the key blocks applied, whether the key was created or was there before.
            ++keys;
            for (auto& v : b.values) {
                if (v.remove) {
                    rc = RegDeleteValueW(key.h, v.name.c_str());
                    // As with keys, deleting a value that does not exist succeeds without being
                    // counted.
                    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
                        throw failed(v.line, "cannot delete " + show_name(v.name) + " in " + k.full(), rc);
                    if (rc == ERROR_SUCCESS) ++removedValues;
                } else {
                    rc = RegSetValueExW(key.h, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
                    if (rc != ERROR_SUCCESS) throw failed(v.line, "cannot set " + show_name(v.name) + " in " + k.full(), rc);
                    ++set;
                }
            }
        }
    };
    try {
        nv::unit_change(apply);
    } catch (const Failure&) {
        // Failures from apply already name the line and the registry's state, so they pass
        // unchanged; this handler has to stand before the wider one below.
        throw;
    } catch (const std::exception& e) {
        // The change could not be committed (the store full, read-only or gone): nothing of it
        // stands.
        throw Failure(file + ": cannot import: " + e.what() + "; nothing was imported, the registry is as it was");
    }
    // Reached only when the change has gone through, once for each root and not for each key.
    for (HKEY r : roots) RegFlushKey(r);
    std::cout << "imported " << file << ": " << keys << (keys == 1 ? " key, " : " keys, ") << set
              << (set == 1 ? " value set" : " values set");
    if (removedValues) std::cout << ", " << removedValues << (removedValues == 1 ? " value" : " values") << " deleted";
    if (removedKeys) std::cout << ", " << removedKeys << (removedKeys == 1 ? " key" : " keys") << " deleted";
    std::cout << '\n';
    return 0;
}

}  // namespace

// Each subcommand has its options in a shared_ptr: the parser writes into the fields after this
// function has returned, and the stored action reads them later still. The callbacks hold copies
// of the pointer, which keeps the struct alive. They only store the action and capture it by
// reference, so it must outlive the parsing.
void add_reg(CLI::App& app, Action& action) {
    auto* reg = app.add_subcommand("reg", "Read and write the unit's registry");
    // Exactly one subcommand has to follow; a bare "reg" is a usage error.
    reg->require_subcommand(1);
    reg->footer(
        "KEY starts with HKLM, HKCU, HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER; quote it for the shell,\n"
        "e.g. 'HKLM\\Drivers\\Active'. VALUE \"@\" or \"\" is the key's default value.");

    auto e = std::make_shared<ExportOptions>();
    auto* exp = reg->add_subcommand("export", "Write a key and its sub-keys as .reg text (to stdout without FILE)");
    exp->add_option("key", e->key, "Key to export")->required();
    exp->add_option("file", e->file, "File to write");
    exp->footer("Example: norvane-terminal reg export 'HKCU\\ControlPanel\\BackLight' backlight.reg");
    exp->callback([e, &action] { action = [e] { return run_export(*e); }; });

    auto file = std::make_shared<std::string>();
    auto* imp = reg->add_subcommand("import", "Apply a .reg file (UTF-8 or UTF-16LE with BOM); a malformed file changes nothing");
    imp->add_option("file", *file, ".reg file; - reads standard input")->required();
    imp->footer("Examples:\n  norvane-terminal reg import backlight.reg\n"
                "  norvane-terminal reg export 'HKCU\\ControlPanel' - | norvane-terminal --dir /tmp/unit2 reg import -");
    imp->callback([file, &action] { action = [file] { return run_import(*file); }; });

    auto g = std::make_shared<GetOptions>();
    auto* get = reg->add_subcommand("get", "Show one value, or all values and sub-keys of a key");
    get->add_option("key", g->key, "Key")->required();
    auto* gv = get->add_option("value", g->value, "Value name (all values when omitted)");
    get->add_flag("--json", g->json, "Print as JSON");
    get->footer("Examples:\n  norvane-terminal reg get 'HKCU\\ControlPanel\\BackLight'\n"
                "  norvane-terminal reg get 'HKCU\\ControlPanel\\BackLight' ACTimeout --json");
    get->callback([g, gv, &action] {
        // The option's count tells an omitted name from an empty one: get KEY "" shows the default
        // value, get KEY the whole key.
        g->hasValue = gv->count() > 0;
        action = [g] { return run_get(*g); };
    });

    auto s = std::make_shared<SetOptions>();
    auto* set = reg->add_subcommand("set", "Set a value (the key is created when missing)");
    set->add_option("key", s->key, "Key")->required();
    set->add_option("value", s->value, "Value name")->required();
    // Not marked as required, so an empty list reaches encode: multi_sz takes it as an empty list
    // of strings, and the other types refuse it with a message that names the type.
    set->add_option("data", s->data, "Data: a number for dword/qword (decimal or 0x hex), text for sz/expand_sz, "
                                     "one text per string for multi_sz, hex bytes (01,02,ff) for binary/hex(N)");
    set->add_option("--type,-t", s->type, "dword, sz, expand_sz, multi_sz, binary, qword or hex(N) (N in hex)")->required();
    set->footer("Examples:\n  norvane-terminal reg set 'HKCU\\ControlPanel\\BackLight' ACTimeout --type dword 300\n"
                "  norvane-terminal reg set 'HKLM\\Ident' Name --type sz NV7200\n"
                "  norvane-terminal reg set 'HKLM\\Ident' Blob --type binary 01,02,ff");
    set->callback([s, &action] { action = [s] { return run_set(*s); }; });

    auto d = std::make_shared<DeleteOptions>();
    auto* del = reg->add_subcommand("delete", "Delete a value, or a key with all its sub-keys");
    del->add_option("key", d->key, "Key")->required();
    auto* dv = del->add_option("value", d->value, "Value name (the whole key when omitted)");
    del->callback([d, dv, &action] {
        // The same test as for get, with more at stake: delete KEY "" removes the default value,
        // delete KEY the whole key.
        d->hasValue = dv->count() > 0;
        action = [d] { return run_delete(*d); };
    });
}

}  // namespace nvt
