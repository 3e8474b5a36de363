/*
 * Turns command-line text into checked numbers and UTF-16, turns bytes, error codes and JSON into
 * printable text, and makes sure a unit is present before a command uses it. The text helpers keep
 * no state between calls, and input they refuse is raised as a UsageError that quotes what was
 * typed. A command that needs a unit calls require_unit first, which also lets settle_install tidy
 * up after an interrupted install.
 */
#include "common.h"
#include "regtext.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>

#include <cstring>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace nvt {

std::string require_unit() {
    std::string dir = nv::terminal_dir();
    // No unit there, or one that cannot be read (which is not an invitation to make a new one):
    // the platform's own failure, with the error a program would get.
    if (!nv::terminal_exists(dir)) nv::unit_open();
    settle_install(dir);
    return dir;
}

// Works in two passes: the directory is read to its end before anything is renamed or removed,
// because whether norvane.dll exists must be known before deciding about a kept file. A directory
// that cannot be opened leaves nothing to do.
void settle_install(const std::string& dir) {
    const std::string windows = dir + "/fs/windows";
    DIR* d = ::opendir(windows.c_str());
    if (!d) return;
    std::vector<std::string> kept;
    bool library = false;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind(kKeepPrefix, 0) == 0) kept.push_back(windows + "/" + n);
        // Compared in lower case, so NORVANE.DLL also counts as the library being there.
        if (lower(n) == "norvane.dll") library = true;
    }
    ::closedir(d);
    for (auto& path : kept) {
        // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps the open from waiting on a pipe;
        // an entry that cannot be opened is skipped.
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // Held by a live install: left to it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The lock is held across the rename or removal and released by the close below. With
            // no norvane.dll and two unlocked kept files, the first one renamed sets library, so
            // the second is removed.
            if (!library && ::rename(path.c_str(), (windows + "/norvane.dll").c_str()) == 0)
                library = true;
            else
                ::unlink(path.c_str());
        }
        ::close(fd);
    }
}

uint64_t parse_number(std::string_view text, uint64_t max, const std::string& what) {
    // Builds the error without throwing it, so each use must say throw.
    auto bad = [&](const std::string& why) {
        return UsageError(what + ": " + why + ", got '" + std::string(text) + "'");
    };
    std::string_view digits = text;
    int base = 10;
    // Needs a character after the prefix: "0x" alone stays decimal and is refused at its 'x'.
    // Signs and spaces are refused in the loop too.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    if (digits.empty()) throw bad("expected a number (decimal or 0x hex)");
    uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            throw bad("expected a number (decimal or 0x hex)");
        // Tested before multiplying, since unsigned overflow would wrap silently. In decimal,
        // 1844674407370955161 may still take a 5, which gives UINT64_MAX, but not a 6.
        if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            throw bad("number too large");
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    // Separate from the overflow test: the value is exact here and is only compared with the
    // caller's limit.
    if (v > max) throw bad("at most " + std::to_string(max));
    return v;
}

std::u16string utf16_arg(const std::string& text, const std::string& what) {
    // Offset from zero of the byte at fault; the message adds 1 to count from one.
    size_t bad = 0;
    if (auto out = nv::regtext::decode_utf8(text, &bad)) return std::move(*out);
    // The text shown with its bytes past ASCII as \xNN, so that the message itself is valid text.
    std::string shown;
    for (unsigned char c : text) {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02x", c);
        shown += c >= 0x80 ? std::string(b) : std::string(1, static_cast<char>(c));
    }
    throw UsageError(what + ": invalid UTF-8 at byte " + std::to_string(bad + 1) + " of \"" + shown + "\"");
}

std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(v));
    return b;
}

std::string hex_bytes(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // At most three characters per byte, the space included. With n = 0 the result is empty and p
    // is not read.
    out.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        if (i) out.push_back(' ');
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 0xF]);
    }
    return out;
}

std::string hex_compact(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 0xF]);
    }
    return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // A byte from 0x80 up becomes two: 0xE9 gives 0xC3 from its top two bits and 0xA9 from
            // its low six.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 text beyond ASCII
    // pass through unchanged.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string did_you_mean(std::string_view typed, const std::vector<std::string>& names) {
    // Edit distance without regard to case; a name that starts with what was typed counts too.
    std::string t = lower(typed), out;
    for (auto& n : names) {
        std::string l = lower(n);
        // One typed letter is too little to count as a prefix. A name shorter than the typed text
        // cannot match here.
        bool prefix = t.size() >= 2 && l.compare(0, t.size(), t) == 0;
        // The distance allowed grows with the length typed: 2 for up to eight characters, 3 for
        // nine. Names are listed in the order given.
        if (prefix || nv::edit_distance(t, l) <= std::max<size_t>(2, t.size() / 3))
            out += (out.empty() ? "" : ", ") + n;
    }
    return out.empty() ? std::string() : " (did you mean " + out + "?)";
}

std::string error_text(uint32_t code) {
    std::string name = error_name(code);
    return std::to_string(code) + (name.empty() ? std::string() : " (" + name + ")");
}

std::string error_name(uint32_t code) {
    const char* name = nullptr;
    switch (code) {
        case ERROR_SUCCESS: name = "success"; break;
        case ERROR_FILE_NOT_FOUND: name = "not found"; break;
        case ERROR_PATH_NOT_FOUND: name = "path not found"; break;
        case ERROR_ACCESS_DENIED: name = "access denied"; break;
        case ERROR_INVALID_HANDLE: name = "invalid handle"; break;
        case ERROR_NOT_ENOUGH_MEMORY: name = "not enough memory"; break;
        case ERROR_NOT_READY: name = "not ready"; break;
        case ERROR_GEN_FAILURE: name = "device failure"; break;
        case ERROR_NOT_SUPPORTED: name = "not supported"; break;
        case ERROR_DEV_NOT_EXIST: name = "device does not exist"; break;
        case ERROR_INVALID_PARAMETER: name = "invalid parameter"; break;
        case ERROR_INSUFFICIENT_BUFFER: name = "buffer too small"; break;
        case ERROR_MOD_NOT_FOUND: name = "module not found"; break;
        case ERROR_PROC_NOT_FOUND: name = "export not found"; break;
        case ERROR_MORE_DATA: name = "more data"; break;
        case ERROR_BADKEY: name = "bad key"; break;
        case ERROR_CANTOPEN: name = "cannot open"; break;
        case ERROR_CANTWRITE: name = "cannot write"; break;
        case ERROR_KEY_DELETED: name = "key deleted"; break;
        case ERROR_WRITE_PROTECT: name = "write-protected"; break;
        case ERROR_LOCK_VIOLATION: name = "locked"; break;
        case ERROR_DISK_FULL: name = "disk full"; break;
        case ERROR_BUSY: name = "busy"; break;
        case ERROR_REGISTRY_CORRUPT: name = "registry damaged"; break;
        case ERROR_FILE_CORRUPT: name = "file damaged"; break;
        default: break;
    }
    // A code without a case leaves the pointer null, which must not reach the std::string
    // constructor; error_text then prints the number alone.
    return name ? name : "";
}

void print_json(const Json& j) {
    // With the library's default handler, dump would throw on invalid UTF-8. Valid text beyond
    // ASCII is written as it is, since the third argument turns escaping off.
    std::cout << j.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace nvt
