// The system information report over any registry contents: the keys and values it reads
// (the active drivers and their "Name" and "Key", the module's driver key with its versions, the
// scanner key, the identity cache) are made from the input, with any names, types, sizes and
// data. Every kind 0..10 is then asked twice, as the System information page asks: first with
// nothing found yet, then with whatever the first round put into the identity cache.
//
// Each call gets a buffer of exactly the kind's longest text followed by guard units: nothing
// may change past the longest text, a written text ends within it, and no platform object is
// left open. The report is compiled into this program, so its process-wide state is set back to
// zero before each input, as a fresh load of the library would.
//
// Input: a list of entries, until the input ends.
//   byte   place: low 3 bits pick the key (below); bit 7 set: the key is made without a value.
//          0 "Drivers\Active\<sub-key>"  1 "Drivers\Active"  2 "Comm\SDIO8686"
//          3 "Drivers\BuiltIn\BSCANNER"  4 "Ident"  5 "Drivers\Active\<sub-key>\<sub-key>"
//          6 and 7 as 0
//   for a sub-key: byte n, then n UTF-16 units (little-endian) of its name (for place 5, two names)
//   byte   value name: bit 7 clear: one of "Name", "Key", "DriverVersion", "FWVersion",
//          "Scanner_Version", "WiFiModule", "WiFiMAC", "BTMAC" (low 3 bits); bit 7 set: byte n,
//          then n UTF-16 units of a name of its own
//   byte   value type (REG_SZ 1, REG_DWORD 4, anything else as it is)
//   2 bytes  data size (little-endian), then that many data bytes (fewer when the input ends)
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_unit.h"
#include "norvane.h"
#include "norvane/host.h"
#include "report.h"

namespace {

// The longest text of each kind in UTF-16 units, terminator included: all a caller's buffer holds.
constexpr size_t kLongest[] = {10, 21, 21, 17, 11, 41, 51, 31, 15, 33, 261};
constexpr size_t kGuardUnits = 64;
constexpr WCHAR kFill = 0xA5A5;

const char16_t* const kReportKeys[] = {u"Drivers\\Active", u"Comm\\SDIO8686", u"Drivers\\BuiltIn\\BSCANNER",
                                       u"Ident"};
const char16_t* const kValueNames[] = {u"Name",       u"Key",     u"DriverVersion", u"FWVersion",
                                       u"Scanner_Version", u"WiFiModule", u"WiFiMAC", u"BTMAC"};

nvfuzz::Unit* g_unit = nullptr;

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return at_ >= n_; }
    uint8_t byte() { return at_ < n_ ? p_[at_++] : 0; }
    std::u16string units(size_t count) {
        std::u16string s;
        for (size_t i = 0; i < count && at_ + 1 < n_; ++i, at_ += 2)
            s.push_back(static_cast<char16_t>(p_[at_] | (p_[at_ + 1] << 8)));
        return s;
    }
    std::vector<uint8_t> bytes(size_t count) {
        size_t take = count < n_ - at_ ? count : n_ - at_;
        std::vector<uint8_t> b(p_ + at_, p_ + at_ + take);
        at_ += take;
        return b;
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

void Apply(Input& in) {
    while (!in.empty()) {
        uint8_t place = in.byte();
        std::u16string path;
        switch (place & 7) {
            case 1: path = u"Drivers\\Active"; break;
            case 2: path = u"Comm\\SDIO8686"; break;
            case 3: path = u"Drivers\\BuiltIn\\BSCANNER"; break;
            case 4: path = u"Ident"; break;
            case 5: {
                path = u"Drivers\\Active\\" + in.units(in.byte());
                path += u"\\" + in.units(in.byte());
                break;
            }
            default: path = u"Drivers\\Active\\" + in.units(in.byte()); break;
        }
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            key = nullptr;  // a name the registry refuses: the entry's value is still read off
        if (place & 0x80) {
            if (key) RegCloseKey(key);
            continue;
        }
        uint8_t which = in.byte();
        std::u16string name = which & 0x80 ? in.units(in.byte()) : kValueNames[which & 7];
        DWORD type = in.byte();
        size_t size = in.byte();
        size |= static_cast<size_t>(in.byte()) << 8;
        std::vector<uint8_t> data = in.bytes(size);
        if (key) {
            RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
            RegCloseKey(key);
        }
    }
}

void AskEveryKind(int round) {
    for (DWORD kind = 0; kind <= 10; ++kind) {
        const size_t longest = kLongest[kind];
        std::vector<WCHAR> buffer(longest + kGuardUnits, kFill);
        BOOL ok = GetSystemInfo(kind, buffer.data());
        std::string where = "GetSystemInfo(" + std::to_string(kind) + ") in round " + std::to_string(round);
        NVFUZZ_CHECK(ok == 0 || ok == 1, where);
        for (size_t i = longest; i < buffer.size(); ++i)
            NVFUZZ_CHECK(buffer[i] == kFill, where + " wrote unit " + std::to_string(i) + ", past its longest text of " +
                                                 std::to_string(longest));
        if (buffer[0] != kFill) {
            bool ends = false;
            for (size_t i = 0; i < longest && !ends; ++i) ends = buffer[i] == 0;
            NVFUZZ_CHECK(ends, where + " wrote a text without a terminator within its longest text");
        }
        nvfuzz::RequireNothingOpen(where);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_unit = new nvfuzz::Unit("default");
    // The report's keys start empty: whatever they hold comes from the input.
    for (const char16_t* k : kReportKeys) RegDeleteKeyW(HKEY_LOCAL_MACHINE, k);
    g_unit->Remember();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_unit->Restore();
    norvane::g_report = {};
    Input in(data, size);
    Apply(in);
    nvfuzz::RequireNothingOpen("making the input's keys");
    AskEveryKind(1);
    AskEveryKind(2);
    return 0;
}
