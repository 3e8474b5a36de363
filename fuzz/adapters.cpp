// The adapter list: the IP helper's GetAdaptersInfo builds a linked list of IP_ADAPTER_INFO
// records in the caller's buffer from the unit's profile, and the report's MAC address (kind 7)
// walks it. The input is the profile's "adapters" member, JSON text of any shape; the unit is
// made afresh from it.
//
// GetAdaptersInfo must tell the size it needs, leave a buffer that is too small untouched, and
// in one of that size build a list whose links stay inside the buffer, one record per adapter,
// each name within its field. The report, for each of the three modules, must give the address
// of the first record whose name is the module's adapter name, or its failure text, without
// writing past its longest text or leaving anything open.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_unit.h"
#include "norvane.h"
#include "norvane/host.h"
#include "norvane/iphlpapi.h"
#include "report.h"

namespace {

using Json = nlohmann::json;

constexpr size_t kMacLongest = 31;  // kind 7's longest text in UTF-16 units, terminator included
constexpr size_t kGuardUnits = 64;
constexpr WCHAR kFill = 0xA5A5;
constexpr uint8_t kFillByte = 0xA5;

struct Module {
    const char16_t* cacheName;
    const char* adapter;
};
const Module kModules[] = {{u"USI", "SDIO86861"}, {u"MMC", "AR6K_SD1"}, {u"CSR", "ufmp1"}};

nvfuzz::Unit* g_unit = nullptr;
PFN_GetAdaptersInfo g_getAdaptersInfo = nullptr;

void SetIdent(const std::u16string& name, const std::u16string* text) {
    HKEY key = nullptr;
    NVFUZZ_CHECK(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, 0, &key) == ERROR_SUCCESS, "opening Ident");
    if (text)
        RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                       static_cast<DWORD>((text->size() + 1) * 2));
    else
        RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The list GetAdaptersInfo builds; empty when it gives none.
std::vector<IP_ADAPTER_INFO> CheckedList() {
    DWORD needed = 0;
    DWORD rc = g_getAdaptersInfo(nullptr, &needed);
    if (rc != ERROR_BUFFER_OVERFLOW) {
        NVFUZZ_CHECK(rc != ERROR_SUCCESS, "GetAdaptersInfo succeeded without a buffer");
        return {};
    }
    const size_t record = sizeof(IP_ADAPTER_INFO);
    NVFUZZ_CHECK(needed > 0 && needed % record == 0, "size asked for: " + std::to_string(needed));
    const size_t count = needed / record;
    // One record short: refused, the buffer untouched, the size told again.
    if (count > 1) {
        std::vector<uint8_t> small(needed - record, kFillByte);
        DWORD length = static_cast<DWORD>(small.size());
        NVFUZZ_CHECK(g_getAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(small.data()), &length) ==
                         ERROR_BUFFER_OVERFLOW,
                     "a buffer one record short");
        NVFUZZ_CHECK(length == needed, "size told for a buffer one record short");
        for (uint8_t b : small) NVFUZZ_CHECK(b == kFillByte, "a buffer that was too small was written");
    }
    // Exactly the size asked for, with guard bytes behind it.
    std::vector<IP_ADAPTER_INFO> records(count + 1);
    std::memset(static_cast<void*>(records.data()), kFillByte, records.size() * record);
    DWORD length = needed;
    rc = g_getAdaptersInfo(records.data(), &length);
    const uint8_t* guard = reinterpret_cast<const uint8_t*>(&records[count]);
    for (size_t i = 0; i < record; ++i) NVFUZZ_CHECK(guard[i] == kFillByte, "GetAdaptersInfo wrote past its buffer");
    if (rc != ERROR_SUCCESS) return {};
    const IP_ADAPTER_INFO* a = records.data();
    for (size_t i = 0; i < count; ++i, a = a->Next) {
        NVFUZZ_CHECK(a == &records[i], "record " + std::to_string(i) + " is not where the list leads");
        NVFUZZ_CHECK(a->AddressLength <= MAX_ADAPTER_ADDRESS_LENGTH, "address length");
        NVFUZZ_CHECK(std::memchr(a->Description, 0, sizeof a->Description), "description without a terminator");
        NVFUZZ_CHECK(std::memchr(a->IpAddressList.IpAddress.String, 0, 16), "IP address without a terminator");
    }
    NVFUZZ_CHECK(a == nullptr, "the list does not end after its last record");
    records.pop_back();
    // Links into the copy would dangle; only the records' own fields are used from here.
    return records;
}

// What the report must give for one module: the address of the first record of its adapter
// name (found), else the failure text.
std::u16string Expected(const std::vector<IP_ADAPTER_INFO>& list, const char* adapter, bool& found) {
    found = true;
    for (auto& r : list)
        if (std::strncmp(r.AdapterName, adapter, sizeof r.AdapterName) == 0) {
            char mac[32];
            std::snprintf(mac, sizeof mac, "%02x.%02x.%02x.%02x.%02x.%02x ", r.Address[0], r.Address[1], r.Address[2],
                          r.Address[3], r.Address[4], r.Address[5]);
            return Wide(mac);
        }
    found = false;
    return u"00.00.00.00.00.00 ";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_unit = new nvfuzz::Unit("default");
    HMODULE ipHelper = LoadLibraryW(u"iphlpapi.dll");  // kept for the whole run
    g_getAdaptersInfo = reinterpret_cast<PFN_GetAdaptersInfo>(
        reinterpret_cast<void*>(GetProcAddressW(ipHelper, u"GetAdaptersInfo")));
    if (!g_getAdaptersInfo) nvfuzz::Fail("no GetAdaptersInfo in iphlpapi.dll");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json adapters = Json::parse(data, data + size, nullptr, false);
    if (adapters.is_discarded()) return -1;  // not JSON: not an input of this target
    // The smallest unit the report runs on: the identity cache, and the adapters.
    Json profile = {{"name", "fuzz"},
                    {"registry", {{"HKEY_LOCAL_MACHINE\\Ident", Json::object()}}},
                    {"adapters", adapters}};
    std::string file = g_unit->Scratch("profile.json");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << profile.dump();
    try {
        nv::terminal_init(g_unit->dir() + "/unit", file, true);
    } catch (const std::exception&) {
        return 0;  // a profile the terminal refuses (the adapters are read on use, not here)
    }

    std::vector<IP_ADAPTER_INFO> list = CheckedList();
    nvfuzz::RequireNothingOpen("GetAdaptersInfo");

    for (const Module& m : kModules) {
        std::u16string cache = m.cacheName;
        SetIdent(u"WiFiModule", &cache);
        SetIdent(u"WiFiMAC", nullptr);
        norvane::g_report = {};
        std::vector<WCHAR> text(kMacLongest + kGuardUnits, kFill);
        BOOL ok = GetSystemInfo(7, text.data());
        std::string where = std::string("GetSystemInfo(7) for adapter ") + m.adapter;
        for (size_t i = kMacLongest; i < text.size(); ++i)
            NVFUZZ_CHECK(text[i] == kFill, where + " wrote past its longest text");
        size_t length = 0;
        while (length < kMacLongest && text[length] != 0) ++length;
        NVFUZZ_CHECK(length < kMacLongest, where + " wrote a text without a terminator within its longest text");
        std::u16string got(text.data(), length);
        bool found = false;
        std::u16string want = Expected(list, m.adapter, found);
        NVFUZZ_CHECK(got == want, where + ": got " + nv::utf8(got) + ", expected " + nv::utf8(want));
        NVFUZZ_CHECK(ok == (found ? 1 : 0), where + ": result " + std::to_string(ok));
        nvfuzz::RequireNothingOpen(where);
    }
    return 0;
}
