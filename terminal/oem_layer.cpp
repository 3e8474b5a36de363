// The kernel's OEM layer: answers the identity, manufacturing and version codes from the
// unit's profile, restarts the unit and arms the boot loader's download mode. Records are
// written exactly at their sizes; a text must fit the caller's buffer with its terminator.
#include "oem_layer.h"

#include <cstring>
#include <string>
#include <vector>

#include "../platform/src/text.h"
#include "profile_data.h"
#include "state.h"

namespace nv::terminal {

namespace {

BOOL fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

BOOL put(const std::vector<uint8_t>& bytes, void* out, DWORD outSize, DWORD* returned) {
    if (!out || outSize < bytes.size()) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, bytes.data(), bytes.size());
    if (returned) *returned = static_cast<DWORD>(bytes.size());
    return TRUE;
}

BOOL put_dword(DWORD v, void* out, DWORD outSize, DWORD* returned) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return put(b, out, outSize, returned);
}

BOOL put_text(const std::string& utf8, void* out, DWORD outSize, DWORD* returned) {
    std::u16string t = text::to16(utf8);
    std::vector<uint8_t> b((t.size() + 1) * 2, 0);
    std::memcpy(b.data(), t.data(), t.size() * 2);
    return put(b, out, outSize, returned);
}

// Version rows: base + 4k gives major, minor, suffix, date, time.
BOOL version(const Json& v, DWORD k, void* out, DWORD outSize, DWORD* returned) {
    switch (k) {
        case 0: return put_dword(v.value("major", 0u), out, outSize, returned);
        case 1: return put_dword(v.value("minor", 0u), out, outSize, returned);
        case 2: return put_text(v.value("suffix", ""), out, outSize, returned);
        case 3: return put_text(v.value("date", ""), out, outSize, returned);
        default: return put_text(v.value("time", ""), out, outSize, returned);
    }
}

class Oem : public services::OemLayer {
public:
    BOOL io_control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                    DWORD* returned) override {
        auto prof = profile();
        const Json& p = *prof;
        auto versions = p.value("versions", Json::object());
        auto mfg = p.value("manufacturing", Json::object());
        if (code >= 0x01012260 && code <= 0x01012270 && code % 4 == 0)
            return version(versions.value("bootloader", Json::object()), (code - 0x01012260) / 4, out, outSize, returned);
        if (code >= 0x01012378 && code <= 0x01012388 && code % 4 == 0)
            return version(versions.value("sboot", Json::object()), (code - 0x01012378) / 4, out, outSize, returned);
        if (code >= 0x01012580 && code <= 0x01012590 && code % 4 == 0)
            return version(versions.value("kernel", Json::object()), (code - 0x01012580) / 4, out, outSize, returned);
        switch (code) {
            case 0x01010004: {  // device information: the OEM string (model name)
                DWORD what = 0;
                if (!in || inSize < 4) return fail(ERROR_INVALID_PARAMETER);
                std::memcpy(&what, in, 4);
                if (what != 258) return fail(ERROR_INVALID_PARAMETER);
                return put_text(p.value("model", ""), out, outSize, returned);
            }
            case 0x01010034: return put(uuid_bytes(p), out, outSize, returned);
            case 0x01010054: return put(device_id_bytes(p), out, outSize, returned);
            case 0x000B20D0: return put_dword(p.value("keyboardType", 0u), out, outSize, returned);
            case 0x010120D4: return put_dword(p.value("hardwareRevision", 0u), out, outSize, returned);
            case 0x010120D8: return put_dword(p.value("scannerType", 0u), out, outSize, returned);
            case 0x010120F4: return put(bt_record_bytes(p), out, outSize, returned);
            case 0x010123A4: return put(cpld_bytes(p), out, outSize, returned);
            case 0x010123F0: return put_text(mfg.value("date", ""), out, outSize, returned);
            case 0x01012404: return put_dword(mfg.value("modelNumber", 0u), out, outSize, returned);
            case 0x01012418: return put_text(mfg.value("serialNumber", ""), out, outSize, returned);
            case 0x0101241C: return put_text(mfg.value("partNumber", ""), out, outSize, returned);
            case 0x01012424: return put_text(mfg.value("configNumber", ""), out, outSize, returned);
            case 0x01012428: return put_dword(p.value("hardwareState", 0u), out, outSize, returned);
            case 0x01012A4C:  // restart
                record_restart("OEM restart (KernelIoControl 0x01012A4C)");
                return TRUE;
            case 0x01012A58: {  // radio type by selector
                DWORD sel = 0;
                if (!in || inSize != 4) return fail(ERROR_INVALID_PARAMETER);
                std::memcpy(&sel, in, 4);
                auto radios = p.value("radioTypes", Json::object());
                auto key = std::to_string(sel);
                if (!radios.contains(key)) return fail(ERROR_INVALID_PARAMETER);
                return put_dword(radios[key].get<DWORD>(), out, outSize, returned);
            }
            case 0x01013EB0: {  // boot loader download mode
                DWORD arm = 0;
                if (!in || inSize != 4) return fail(ERROR_INVALID_PARAMETER);
                std::memcpy(&arm, in, 4);
                if (arm != 1) return fail(ERROR_INVALID_PARAMETER);
                record_restart("image download mode (KernelIoControl 0x01013EB0)");
                return TRUE;
            }
        }
        return fail(ERROR_NOT_SUPPORTED);
    }

    // The boot loader's and the operating system's build stamps: six 32-bit words each.
    bool read_memory(DWORD address, void* out, DWORD size) override {
        auto prof = profile();
        auto stamps = prof->value("buildStamps", Json::object());
        struct Region {
            DWORD base;
            const char* key;
        };
        for (const Region& r : {Region{0xA0070100, "bootloader"}, Region{0xA0400100, "os"}}) {
            std::vector<uint8_t> words(24, 0);
            auto w = stamps.value(r.key, Json::array());
            for (size_t i = 0; i < 6 && i < w.size(); ++i) {
                uint32_t v = w[i].get<uint32_t>();
                std::memcpy(words.data() + 4 * i, &v, 4);
            }
            if (address >= r.base && size <= 24 && address - r.base <= 24 - size) {
                std::memcpy(out, words.data() + (address - r.base), size);
                return true;
            }
        }
        return false;
    }
};

}  // namespace

std::shared_ptr<services::OemLayer> make_oem_layer() { return std::make_shared<Oem>(); }

}  // namespace nv::terminal
