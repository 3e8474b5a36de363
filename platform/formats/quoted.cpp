#include "quoted.h"

#include <cstdio>

namespace nv {

std::string quoted(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    // Runs of characters that need no escape are copied whole.
    auto plain = [](unsigned char c) { return c >= 0x20 && c != 0x7F && c != '"' && c != '\\'; };
    size_t i = 0;
    while (i < utf8.size()) {
        size_t run = i;
        while (run < utf8.size() && plain(static_cast<unsigned char>(utf8[run]))) ++run;
        out.append(utf8.data() + i, run - i);
        if (run == utf8.size()) break;
        i = run + 1;
        unsigned char c = static_cast<unsigned char>(utf8[run]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: {
                // The other controls, and DEL, which raw would reach the reader's terminal too.
                char b[8];
                std::snprintf(b, sizeof b, "\\x%02x", c);
                out += b;
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace nv
