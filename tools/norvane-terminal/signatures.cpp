/*
 * Keeps a table that describes the library's exports as data: a name, a one-line summary and an
 * ordered list of parameters, each with its direction, its size and the way its bytes are shown.
 * The table is built on first use, matched against the export list, and then shared unchanged.
 * Lookup, spelling suggestions, usage text and argument counts are derived from it, so a new
 * export needs its table entry and no code of its own here unless its output needs a new
 * rendering. After a call, render() turns the raw bytes of an output buffer into text lines and a
 * JSON value, choosing the layout by the parameter's render kind.
 */
#include "signatures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "norvane_exports.h"
#include "quoted.h"

namespace nvt::sig {

namespace {

// Sets the four fields common to the parameter kinds. The others (parts, source, userSize,
// expectUnits) keep their defaults unless the helper that called this sets them afterwards.
Param make(Kind kind, std::string name, uint32_t size = 0, Render render = Render::Hex) {
    Param p;
    p.kind = kind;
    p.name = std::move(name);
    p.size = size;
    p.render = render;
    return p;
}

Param In(std::string name) { return make(Kind::In, std::move(name)); }
Param InRef(std::string name) { return make(Kind::InRef, std::move(name)); }
// One byte per named part, so the size is the number of names: {"ac", "battery"} gives 2 bytes,
// and min_args() then asks for two arguments.
Param InBytes(std::vector<std::string> parts) {
    Param p = make(Kind::InBytes, "values");
    p.size = static_cast<uint32_t>(parts.size());
    p.parts = std::move(parts);
    return p;
}
// The source is the name of the export that reads the same record, so that a write can start from
// the current contents and change single fields.
Param InRecord(uint32_t size, Render render, std::string source) {
    Param p = make(Kind::InRecord, "record", size, render);
    p.source = std::move(source);
    return p;
}
Param Out(std::string name) { return make(Kind::Out, std::move(name)); }
Param OutBuf(std::string name, uint32_t size, Render render) {
    return make(Kind::OutBuf, std::move(name), size, render);
}
// An ordinary output buffer whose bytes have names. The order of the names is the order of the
// bytes: with {"ac", "battery"} byte 0 is shown as ac and byte 1 as battery.
Param OutBytes(std::vector<std::string> parts) {
    Param p = make(Kind::OutBuf, "values", static_cast<uint32_t>(parts.size()), Render::Bytes);
    p.parts = std::move(parts);
    return p;
}
// UTF-16 text into a buffer of `units`; expect: the units a caller is expected to provide.
Param OutText(uint32_t units, uint32_t expect = 0) {
    // Sizes in Param are bytes, not units, hence the doubling: 64 units make a 128-byte buffer.
    Param p = make(Kind::OutBuf, "text", units * 2, Render::Utf16);
    p.expectUnits = expect;
    return p;
}
// void* out, DWORD size: a 512-byte buffer unless an argument gives the size.
std::vector<Param> SizedText() {
    // 512 is in bytes and so holds 256 UTF-16 units, the terminator included.
    Param p = make(Kind::OutBuf, "text", 512, Render::Utf16);
    // This flag is what makes usage() print [SIZE] and max_args() accept one argument more.
    p.userSize = true;
    // The buffer comes first and its size second, as the export takes them. The SizeOf parameter
    // asks nothing of the user: usage() and the argument counts pass over it.
    return {p, make(Kind::SizeOf, "size")};
}

Signature S(std::string name, std::vector<Param> params, std::string summary) {
    return {std::move(name), std::move(params), std::move(summary)};
}

// Entries are grouped by subject; their order here does not matter, since in_table_order()
// rearranges them. Each name must equal the export's name exactly, case included, and the
// parameters must stand in the order in which the export takes them.
std::vector<Signature> build() {
    std::vector<Signature> t = {
        // Peripheral power and mode control
        S("WLanTurnon", {In("on")}, "wireless LAN radio: 1 on, 0 off"),
        S("BTTurnon", {In("on")}, "Bluetooth radio: 1 on, 0 off"),
        S("ScannerTurnon", {In("on")}, "bar-code scanner power: 1 on, 0 off"),
        S("VibratorTurnon", {In("on")}, "vibrator: 1 on, 0 off"),
        S("VibratorOn_wDelay", {In("duration")}, "timed vibration (1, 2 or 3)"),
        S("EnablePowerButton", {In("enable")}, "power button: 1 enable, 0 disable"),
        S("TouchPannelControl", {In("enable")}, "touch panel: non-zero enables, 0 disables"),
        S("SetIPMMode", {In("mode")}, "CPU power mode: 0 D0CS, 1 104MHZ, 2 416MHZ, 3 624MHZ"),
        S("GetIPMMode", {Out("mode")}, "current CPU power mode"),
        S("ScanLEDTurnOn", {In("colour"), In("state")},
          "status LED: colour 0 red, 1 blue, 2 green; state 0 off, 1 on, 2 one blink"),
        // Backlight
        S("BacklightTurnOn", {In("on")}, "backlight: 1 on, 0 off"),
        S("UseBackLightAlways", {In("always")}, "keep the backlight always on: 1 yes, 0 no"),
        S("SetBacklightValues", {InBytes({"ac", "battery"})},
          "backlight brightness on external power and on battery"),
        S("GetBacklightValues", {OutBytes({"ac", "battery"})},
          "backlight brightness on external power and on battery"),
        // Power
        S("SetSuspendTimeout", {InRef("battery"), InRef("ac")},
          "suspend timeouts in seconds, on battery and on external power"),
        S("GetSuspendTimeout", {Out("battery"), Out("ac")},
          "suspend timeouts in seconds, on battery and on external power"),
        S("WarmBoot", {}, "warm restart (on the unit: recorded, the call returns)"),
        S("RebootSystem", {}, "cold restart (on the unit: recorded, the call returns)"),
        S("AutoDownloadMode", {}, "restart into download mode (on the unit: recorded)"),
        // Shell and display
        S("HideTaskBar", {In("autoHide")}, "task bar: 1 hide automatically, 0 show"),
        S("DisplayRotate", {In("orientation")}, "display orientation"),
        // Extended system information
        S("GetSystemInfoEx", {OutBuf("record", kSystemInfoExSize, Render::SystemInfoEx)},
          "the 880-byte extended system information record"),
        S("SetSystemInfoEx", {InRecord(kSystemInfoExSize, Render::SystemInfoEx, "GetSystemInfoEx")},
          "write the extended system information record: the current one with FIELD=VALUE "
          "changes (field: label or index 0..16, at most 19 characters)"),
        // Identity
        S("GetDeviceId", {OutBuf("id", 16, Render::DeviceId)}, "16-byte device identifier"),
        S("GetUUID", {OutBuf("uuid", 16, Render::Uuid)}, "16-byte unit UUID"),
        S("GetKeyboardType", {Out("type")}, "keyboard type"),
        S("GetHardwareRevision", {Out("revision")}, "hardware revision"),
        S("GetScannerType", {Out("type")}, "scanner type"),
        S("GetHardwareState", {Out("state")}, "hardware state"),
        S("GetMFGModelNum", {Out("model")}, "manufacturing model number"),
        S("GetCPLDVer", {OutBuf("version", 3, Render::Cpld)}, "CPLD version (3 bytes)"),
        S("GetBTData", {OutBuf("record", 256, Render::BtData)}, "Bluetooth NV-RAM record"),
        S("QueryRadioType", {In("radio"), Out("type")}, "type of the given radio"),
        S("GetModelName", {OutText(64, 10)}, "model name (a caller gives 10 units)"),
        S("GetNorvaneVer", {OutText(64, 24)}, "library version text (a caller gives at least 24 units)"),
        S("GetSystemInfo", {In("kind"), OutText(512)}, "system information text of a kind"),
        S("GetMFGDate", SizedText(), "manufacturing date"),
        S("GetMFGSerialNum", SizedText(), "manufacturing serial number"),
        S("GetMFGPartNum", SizedText(), "manufacturing part number"),
        S("GetConfigNum", SizedText(), "configuration number"),
        // Versions
        S("GetBootLoaderVerMajor", {Out("major")}, "boot loader major version"),
        S("GetBootLoaderVerMinor", {Out("minor")}, "boot loader minor version"),
        S("GetBootLoaderVerSuffix", SizedText(), "boot loader version suffix"),
        S("GetBootLoaderVerDate", SizedText(), "boot loader build date"),
        S("GetBootLoaderVerTime", SizedText(), "boot loader build time"),
        S("GetKernelVerMajor", {Out("major")}, "kernel major version"),
        S("GetKernelVerMinor", {Out("minor")}, "kernel minor version"),
        S("GetKernelVerSuffix", SizedText(), "kernel version suffix"),
        S("GetKernelVerDate", SizedText(), "kernel build date"),
        S("GetKernelVerTime", SizedText(), "kernel build time"),
        S("GetSbootVerMajor", {Out("major")}, "secondary boot loader major version"),
        S("GetSbootVerMinor", {Out("minor")}, "secondary boot loader minor version"),
        S("GetSbootVerSuffix", SizedText(), "secondary boot loader version suffix"),
        S("GetSbootVerDate", SizedText(), "secondary boot loader build date"),
        S("GetSbootVerTime", SizedText(), "secondary boot loader build time"),
    };
    return t;
}

// Changes ASCII letters only and does not depend on the locale; other characters pass through. The
// parameter autoHide becomes AUTOHIDE in the usage text.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Copies instead of casting the pointer, because a record is a plain byte array with no promised
// alignment. The value is read in the byte order of the machine running this.
uint32_t u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The export table's names, in its order (exports.map).
#define NVT_NAME(family, fn, result, params) #fn,
// The table macro expands NVT_NAME once per export; only the function name is kept, turned into a
// string, and the comma after it separates the array elements.
constexpr const char* kExportNames[] = {NORVANE_EXPORT_TABLE(NVT_NAME)};
#undef NVT_NAME

// The signatures in the export table's order. A name the table lacks, or an export without its
// signature, is a fault of this program: it stops at its first call rather than offer a call
// it cannot make.
std::vector<Signature> in_table_order(std::vector<Signature> built) {
    // The list is taken by value because it is used up: entries are moved out one at a time.
    std::vector<Signature> out;
    for (const char* name : kExportNames) {
        auto it = std::find_if(built.begin(), built.end(), [&](const Signature& s) { return s.name == name; });
        if (it == built.end()) throw std::logic_error(std::string("the console has no signature for the export ") + name);
        out.push_back(std::move(*it));
        // Erasing the match removes the moved-from entry and makes the check below work: what
        // remains has no place in the export table. A second entry under the same name would
        // remain too and stop the program there.
        built.erase(it);
    }
    if (!built.empty()) throw std::logic_error("the console has a signature for " + built.front().name + ", which exports.map does not list");
    return out;
}

}  // namespace

// Built at the first call; the language makes that initialisation safe across threads. If the
// check throws, nothing is stored and the next call tries again. The vector never changes
// afterwards, so the pointers find() returns stay valid until the program ends.
const std::vector<Signature>& all() {
    static const std::vector<Signature> table = in_table_order(build());
    return table;
}

// The match is exact and case-sensitive; nullptr means that no export has this name.
const Signature* find(std::string_view name) {
    for (auto& s : all())
        if (s.name == name) return &s;
    return nullptr;
}

// Suggestions for a name that find() did not know: at most five, nearest first, equal distances in
// alphabetical order. The result is empty when nothing is near enough.
std::vector<std::string> close_names(std::string_view name) {
    std::string n = lower(name);
    std::vector<std::pair<size_t, std::string>> hits;
    for (auto& s : all()) {
        std::string l = lower(s.name);
        size_t d = nv::edit_distance(n, l);
        // Containment works in both directions, but needs four typed characters; otherwise a
        // fragment such as "get" would match a large part of the table.
        bool contains = n.size() >= 4 && (l.find(n) != std::string::npos || n.find(l) != std::string::npos);
        // The permitted distance grows with the length: 2 edits up to 11 characters, 3 from 12, 4
        // from 16. Typing "uuid" is 3 edits from GetUUID, over its limit of 2, yet it is offered
        // because the export's name contains it.
        if (d <= std::max<size_t>(2, n.size() / 4) || contains) hits.emplace_back(d, s.name);
    }
    // Pairs compare by distance first and by name second, which gives the order of the
    // suggestions.
    std::sort(hits.begin(), hits.end());
    std::vector<std::string> out;
    for (auto& h : hits)
        if (out.size() < 5) out.push_back(h.second);
    return out;
}

// Shows what the user types, not the C parameters: SetSuspendTimeout gives "SetSuspendTimeout
// BATTERY AC", GetMFGDate gives "GetMFGDate [SIZE]". Brackets mark what may be left out. Must
// agree with min_args() and max_args() when a kind is added.
std::string usage(const Signature& s) {
    std::string u = s.name;
    for (auto& p : s.params) {
        switch (p.kind) {
            case Kind::In:
            case Kind::InRef: u += " " + upper(p.name); break;
            case Kind::InBytes:
                for (auto& part : p.parts) u += " " + upper(part);
                break;
            case Kind::InRecord: u += " [FIELD=VALUE...]"; break;
            case Kind::OutBuf:
                if (p.userSize) u += " [SIZE]";
                break;
            case Kind::Out:
            case Kind::SizeOf: break;
        }
    }
    return u;
}

// Counts the required arguments. A record adds none, since its FIELD=VALUE changes are optional;
// SetBacklightValues needs 2, one for each named byte.
size_t min_args(const Signature& s) {
    size_t n = 0;
    for (auto& p : s.params) {
        if (p.kind == Kind::In || p.kind == Kind::InRef) ++n;
        if (p.kind == Kind::InBytes) n += p.parts.size();
    }
    return n;
}

size_t max_args(const Signature& s) {
    size_t n = min_args(s);
    for (auto& p : s.params) {
        // A record takes as many FIELD=VALUE changes as the user gives, so there is no upper
        // limit.
        if (p.kind == Kind::InRecord) return SIZE_MAX;
        if (p.kind == Kind::OutBuf && p.userSize) ++n;
    }
    return n;
}

// ---- Records ----------------------------------------------------------------------------------

std::string system_info_text(const uint8_t* record, size_t n) {
    // The texts are fixed-size fields laid end to end, so field n starts n field sizes after the
    // first. Nothing is checked here: the caller must pass a complete record and an n below the
    // number of labels.
    const char* f = reinterpret_cast<const char*>(record + kSystemInfoTextAt + kSystemInfoTextSize * n);
    // A text that fills its field has no terminating zero; the bounded length keeps it from
    // running on into the next field.
    return latin1_to_utf8(std::string_view(f, strnlen(f, kSystemInfoTextSize)));
}

namespace {

// Three 32-bit values in a row, with the one printed last stored first: 2009, 3, 5 gives
// "03/05/2009". The buffer also holds nonsense values, since three ten-digit numbers and two
// slashes need 32 characters.
std::string date(const uint8_t* rec, size_t at) {
    char b[48];
    std::snprintf(b, sizeof b, "%02u/%02u/%04u", u32(rec + at + 4), u32(rec + at + 8), u32(rec + at));
    return b;
}

Rendered system_info_ex(const uint8_t* rec, size_t size) {
    Rendered r;
    // A record cut short cannot be split into fields without reading past its end, so it is shown
    // as plain hex. The JSON is then a string instead of an object.
    if (size < kSystemInfoExSize) {
        r.lines.push_back("record = " + hex_bytes(rec, size));
        r.json = hex_compact(rec, size);
        return r;
    }
    namespace layout = norvane::system_info_ex;
    const uint8_t* revision = rec + layout::kHardwareRevisionAt;
    char rev[32];
    // The three bytes are printed in decimal, not hex: 1, 2, 10 gives "01.02.10".
    std::snprintf(rev, sizeof rev, "%02u.%02u.%02u", revision[0], revision[1], revision[2]);
    const std::string osBuild = date(rec, layout::kOsBuildAt), bootBuild = date(rec, layout::kBootBuildAt);
    r.lines.push_back("OS build date = " + osBuild);
    r.lines.push_back("Boot loader date = " + bootBuild);
    r.lines.push_back(std::string("H/W revision = ") + rev);
    Json texts = Json::object();
    for (size_t n = 0; n < kSystemInfoLabels.size(); ++n) {
        std::string t = system_info_text(rec, n);
        r.lines.push_back(std::string(kSystemInfoLabels[n]) + " = " + nv::quoted(t));
        texts[kSystemInfoLabels[n]] = t;
    }
    // The whole record is kept as hex beside the decoded fields, so bytes that no field shows,
    // such as those after a text's terminator, can still be seen.
    r.json = {{"osBuildDate", osBuild},
              {"bootLoaderDate", bootBuild},
              {"hardwareRevision", rev},
              {"texts", texts},
              {"hex", hex_compact(rec, size)}};
    return r;
}

Rendered utf16(const Param& p, const uint8_t* data, size_t size) {
    Rendered r;
    // An odd last byte is not half a character: the division drops it.
    size_t units = size / 2;
    std::u16string text;
    bool terminated = false;
    for (size_t i = 0; i < units; ++i) {
        // Puts each unit together from its two bytes, low byte first, which needs no alignment: 41
        // 00 becomes 0x0041, "A".
        char16_t c = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        if (c == 0) {
            terminated = true;
            break;
        }
        text.push_back(c);
    }
    std::string t = nv::utf8(text);
    std::string line = p.name + " = " + nv::quoted(t);
    // A missing terminator is reported rather than hidden, because the text may have been cut at
    // the buffer's end. An empty buffer also counts as unterminated.
    if (!terminated) line += " (no terminator within the " + std::to_string(size) + "-byte buffer)";
    r.lines.push_back(line);
    r.json = {{"text", t}, {"terminated", terminated}};
    return r;
}

}  // namespace

// The data is what the call left in the parameter's buffer, and size is its length in bytes. Cases
// that read fixed positions check the size first and show less when the buffer is too short.
Rendered render(const Param& p, const uint8_t* data, size_t size) {
    Rendered r;
    switch (p.render) {
        case Render::SystemInfoEx: return system_info_ex(data, size);
        case Render::Utf16: return utf16(p, data, size);
        case Render::Bytes: {
            r.json = Json::object();
            // Stops at the shorter of the two, so a small buffer leaves the later names out of the
            // output.
            for (size_t i = 0; i < p.parts.size() && i < size; ++i) {
                r.lines.push_back(p.parts[i] + " = " + std::to_string(data[i]));
                r.json[p.parts[i]] = data[i];
            }
            return r;
        }
        case Render::DeviceId: {
            const char* c = reinterpret_cast<const char*>(data);
            // The text ends at the first zero byte or at the buffer's end, while the hex line
            // shows every byte.
            std::string t = latin1_to_utf8(std::string_view(c, strnlen(c, size)));
            r.lines.push_back(p.name + " = " + hex_bytes(data, size));
            r.lines.push_back("text = " + nv::quoted(t));
            r.json = {{"hex", hex_compact(data, size)}, {"text", t}};
            return r;
        }
        case Render::Uuid: {
            r.lines.push_back(p.name + " = " + hex_bytes(data, size));
            r.json = {{"hex", hex_compact(data, size)}};
            if (size >= 16) {
                char g[64];
                // The first three groups of a GUID are stored low byte first and so are printed
                // reversed; the last eight bytes keep their order. Bytes 00 11 22 ... FF give
                // {33221100-5544-7766-8899-AABBCCDDEEFF}.
                std::snprintf(g, sizeof g,
                              "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                              data[3], data[2], data[1], data[0], data[5], data[4], data[7], data[6],
                              data[8], data[9], data[10], data[11], data[12], data[13], data[14],
                              data[15]);
                r.lines.push_back(std::string("guid = ") + g);
                r.json["guid"] = g;
            }
            return r;
        }
        case Render::Cpld: {
            r.lines.push_back(p.name + " = " + hex_bytes(data, size));
            r.json = {{"hex", hex_compact(data, size)}};
            if (size >= 3) {
                r.lines.push_back("Revision = " + std::to_string(data[2]));
                r.json["Revision"] = data[2];
            }
            return r;
        }
        case Render::BtData: {
            r.json = {{"hex", hex_compact(data, size)}};
            // Thirteen bytes reach the last field read: 4 for Valid, 8 for the address and 1 for
            // the code at offset 12. A shorter record yields the hex alone, and no text lines.
            if (size >= 13) {
                uint64_t addr;
                std::memcpy(&addr, data + 4, 8);
                char a[64], n[32];
                std::snprintf(n, sizeof n, "0x%016llX", static_cast<unsigned long long>(addr));
                // Takes the low 48 bits, highest byte first: 0x0000001122334455 gives
                // 00:11:22:33:44:55. The upper 16 bits appear only in the full number.
                std::snprintf(a, sizeof a, "%02X:%02X:%02X:%02X:%02X:%02X",
                              static_cast<unsigned>((addr >> 40) & 0xFF), static_cast<unsigned>((addr >> 32) & 0xFF),
                              static_cast<unsigned>((addr >> 24) & 0xFF), static_cast<unsigned>((addr >> 16) & 0xFF),
                              static_cast<unsigned>((addr >> 8) & 0xFF), static_cast<unsigned>(addr & 0xFF));
                r.lines.push_back("Valid = " + std::to_string(u32(data)));
                r.lines.push_back(std::string("btaddress = ") + n + " (" + a + ")");
                r.lines.push_back("btcontrycode = " + std::to_string(data[12]));
                r.json["Valid"] = u32(data);
                r.json["btaddress"] = addr;
                r.json["address"] = a;
                r.json["btcontrycode"] = data[12];
            }
            return r;
        }
        case Render::Hex:
            break;
    }
    // Reached by the Hex kind alone, as the other cases return. The JSON here is a bare hex
    // string, not an object.
    r.lines.push_back(p.name + " = " + hex_bytes(data, size));
    r.json = hex_compact(data, size);
    return r;
}

}  // namespace nvt::sig
