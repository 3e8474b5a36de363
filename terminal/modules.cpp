// The terminal's own modules: "iphlpapi.dll" with GetAdaptersInfo, answering the unit's
// adapters from its profile, and "btdrt.dll" with BthReadLocalAddr, answering its Bluetooth
// address. The loader finds them before any file.
#include <cstring>

#include "boundary.h"
#include "faults.h"
#include "norvane/iphlpapi.h"
#include "profile_data.h"
#include "services.h"
#include "store.h"
#include "terminal_services.h"
#include "text.h"
#include "trace.h"
#include "unit_record.h"

namespace nv::terminal {

namespace {

void copy_text(char* dst, size_t size, const std::string& s) {
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(dst, s.data(), n);
    dst[n] = 0;
}

DWORD GetAdaptersInfoImpl(PIP_ADAPTER_INFO info, DWORD* size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    auto prof = profile();
    auto adapters = prof->value("adapters", Json::array());
    if (adapters.empty()) return ERROR_NO_DATA;
    DWORD needed = static_cast<DWORD>(adapters.size() * sizeof(IP_ADAPTER_INFO));
    bool overflow = faults::strike("adapters", "overflow").has_value();
    if (overflow || !info || *size < needed) {
        *size = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    if (auto err = faults::strike("adapters", "fail")) return *err;
    std::memset(info, 0, needed);
    for (size_t i = 0; i < adapters.size(); ++i) {
        auto& a = adapters[i];
        IP_ADAPTER_INFO& r = info[i];
        r.Next = i + 1 < adapters.size() ? &info[i + 1] : nullptr;
        r.ComboIndex = static_cast<DWORD>(i + 1);
        r.Index = static_cast<DWORD>(i + 1);
        r.Type = 71;  // wireless
        if (a.contains("nameHex")) {
            // Raw name bytes, as a driver might leave them (no terminator when they fill the field).
            auto raw = parse_hex(a["nameHex"].get<std::string>());
            std::memcpy(r.AdapterName, raw.data(), raw.size() < sizeof r.AdapterName ? raw.size() : sizeof r.AdapterName);
        } else {
            copy_text(r.AdapterName, sizeof r.AdapterName, a.value("name", ""));
        }
        copy_text(r.Description, sizeof r.Description, a.value("description", ""));
        uint64_t mac = parse_mac(a.value("address", "00:00:00:00:00:00"));
        r.AddressLength = 6;
        for (int b = 0; b < 6; ++b) r.Address[b] = static_cast<BYTE>(mac >> (8 * (5 - b)));
        copy_text(r.IpAddressList.IpAddress.String, 16, a.value("ip", "0.0.0.0"));
        copy_text(r.IpAddressList.IpMask.String, 16, a.value("mask", "0.0.0.0"));
        r.CurrentIpAddress = &r.IpAddressList;
    }
    *size = needed;
    return ERROR_SUCCESS;
}

// What the terminal's modules cannot use (a profile field of the wrong type) fails the call as
// a device that is not ready.
constexpr boundary::Rules kModuleRules{store::Use::Other, ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_READY};

DWORD GetAdaptersInfoEntry(PIP_ADAPTER_INFO info, DWORD* size) {
    DWORD given = size ? *size : 0;
    return boundary::call(
        kModuleRules, [&] { return GetAdaptersInfoImpl(info, size); }, [](DWORD code) noexcept { return code; },
        [&](DWORD rc) {
            trace::Result result;
            result.num(rc);
            if (size) result.sized(*size);
            trace::record("GetAdaptersInfo", trace::Args().ptr(info).num(given), result);
        });
}

int BthReadLocalAddrEntry(BT_ADDR* pba) {
    return boundary::call(
        kModuleRules,
        [&]() -> int {
            if (!pba) return ERROR_INVALID_PARAMETER;
            if (auto err = faults::strike("bluetooth", "address")) return static_cast<int>(*err);
            auto prof = profile();
            auto bt = prof->value("bluetooth", Json::object());
            uint64_t addr = parse_mac(bt.value("address", "00:00:00:00:00:00"));
            // The upper 16 bits of the 64 are the driver's own; callers use the low 48.
            addr |= static_cast<uint64_t>(bt.value("addressHigh", 0u) & 0xFFFF) << 48;
            *pba = addr;
            return 0;
        },
        [](DWORD code) noexcept { return static_cast<int>(code); },
        [&](int rc) { trace::record("BthReadLocalAddr", trace::Args().ptr(pba), trace::Result().num(rc)); });
}

// An export as the loader hands it out: the caller casts it back to the export's own type.
// (Through void (*)(), the one function type that stands for any.)
template <class F>
FARPROC as_export(F* fn) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(fn));
}

const services::BuiltinModule kIpHelper{u"iphlpapi.dll", {{"GetAdaptersInfo", as_export(&GetAdaptersInfoEntry)}}};
const services::BuiltinModule kBluetooth{u"btdrt.dll", {{"BthReadLocalAddr", as_export(&BthReadLocalAddrEntry)}}};

}  // namespace

void install_modules() {
    services::add_builtin_module(&kIpHelper);
    services::add_builtin_module(&kBluetooth);
}

}  // namespace nv::terminal
