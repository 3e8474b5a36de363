// The kernel's OEM layer: answers the identity, manufacturing and version codes from the
// unit's profile, restarts the unit and arms the boot loader's download mode. Records are
// written exactly at their sizes; a text must fit the caller's buffer with its terminator.
#include "oem_layer.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "norvane/kernel_codes.h"
#include "profile_data.h"
#include "text.h"
#include "unit_record.h"

namespace nv::terminal {

namespace {

using namespace norvane;

// Sets the error and returns FALSE, so that each refusal is a single return statement.
BOOL fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

// A code as the unit's records write it: "0x01012A4C".
std::string code_text(DWORD code) {
    // The text takes 11 bytes: "0x", eight digits and the terminator.
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(code));
    return b;
}

// The way out for every answer that carries data. The buffer may be larger than the record but not
// smaller; a null or short one fails with nothing written, and the returned count is left as it
// was. On success the count is the record's size, not the buffer's.
BOOL put(const std::vector<uint8_t>& bytes, void* out, DWORD outSize, DWORD* returned) {
    if (!out || outSize < bytes.size()) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, bytes.data(), bytes.size());
    if (returned) *returned = static_cast<DWORD>(bytes.size());
    return TRUE;
}

// Goes through put as a 4-byte record, so numbers follow the same buffer rules as the longer
// answers.
BOOL put_dword(DWORD v, void* out, DWORD outSize, DWORD* returned) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return put(b, out, outSize, returned);
}

BOOL put_text(const std::string& utf8, void* out, DWORD outSize, DWORD* returned) {
    // UTF-16 units, low byte first as the unit keeps them, and the terminator.
    std::vector<uint8_t> b;
    // "AB" becomes 41 00 42 00 and, with the terminator, 00 00: 6 bytes. An empty text still takes
    // 2.
    for (char16_t c : text::to16(utf8)) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    // Added before put checks the size, so a buffer with room for the characters alone is refused,
    // and the returned count includes these 2 bytes.
    b.insert(b.end(), {0, 0});
    return put(b, out, outSize, returned);
}

// A member of the profile, read where it lies: value() with a default hands back a copy of the
// whole member. A missing member reads as an empty object, as it did with that default; asked of
// something that is no object, it throws as value() did (the call fails with ERROR_INVALID_DATA).
const Json& member(const Json& o, const char* key) {
    static const Json kNone = Json::object();
    if (!o.is_object()) return o.at(key);
    auto it = o.find(key);
    return it != o.end() ? *it : kNone;
}

// Version rows: base + 4k gives major, minor, suffix, date, time.
BOOL version(const Json& v, DWORD k, void* out, DWORD outSize, DWORD* returned) {
    // The callers pass 0 to 4, so the default case is row 4, the time. A field the profile lacks
    // is answered as 0 or as an empty text.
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
        const Json& versions = member(p, "versions");
        const Json& mfg = member(p, "manufacturing");
        if (code >= IOCTL_OEM_GET_BOOTLOADER_VER && code <= IOCTL_OEM_GET_BOOTLOADER_VER + 16 && code % 4 == 0)
            return version(member(versions, "bootloader"), (code - IOCTL_OEM_GET_BOOTLOADER_VER) / 4, out, outSize, returned);
        if (code >= IOCTL_OEM_GET_SBOOT_VER && code <= IOCTL_OEM_GET_SBOOT_VER + 16 && code % 4 == 0)
            return version(member(versions, "sboot"), (code - IOCTL_OEM_GET_SBOOT_VER) / 4, out, outSize, returned);
        if (code >= IOCTL_OEM_GET_KERNEL_VER && code <= IOCTL_OEM_GET_KERNEL_VER + 16 && code % 4 == 0)
            return version(member(versions, "kernel"), (code - IOCTL_OEM_GET_KERNEL_VER) / 4, out, outSize, returned);
        switch (code) {
            case IOCTL_HAL_GET_DEVICE_INFO: {  // device information: the OEM string (model name)
                DWORD what = 0;
                if (!in || inSize < 4) return fail(ERROR_INVALID_PARAMETER);
                std::memcpy(&what, in, 4);
                if (what != 258) return fail(ERROR_INVALID_PARAMETER);
                return put_text(p.value("model", ""), out, outSize, returned);
            }
            case IOCTL_HAL_GET_UUID: return put(uuid_bytes(p), out, outSize, returned);
            case IOCTL_HAL_GET_DEVICEID: return put(device_id_bytes(p), out, outSize, returned);
            case IOCTL_OEM_GET_KEYBOARD_TYPE: return put_dword(p.value("keyboardType", 0u), out, outSize, returned);
            case IOCTL_OEM_GET_HW_REVISION: return put_dword(p.value("hardwareRevision", 0u), out, outSize, returned);
            case IOCTL_OEM_GET_SCANNER_TYPE: return put_dword(p.value("scannerType", 0u), out, outSize, returned);
            case IOCTL_OEM_GET_BT_DATA: return put(bt_record_bytes(p), out, outSize, returned);
            case IOCTL_OEM_GET_CPLD_VER: return put(cpld_bytes(p), out, outSize, returned);
            case IOCTL_OEM_GET_MFG_DATE: return put_text(mfg.value("date", ""), out, outSize, returned);
            case IOCTL_OEM_GET_MFG_MODEL_NUM: return put_dword(mfg.value("modelNumber", 0u), out, outSize, returned);
            case IOCTL_OEM_GET_MFG_SERIAL_NUM: return put_text(mfg.value("serialNumber", ""), out, outSize, returned);
            case IOCTL_OEM_GET_MFG_PART_NUM: return put_text(mfg.value("partNumber", ""), out, outSize, returned);
            case IOCTL_OEM_GET_CONFIG_NUM: return put_text(mfg.value("configNumber", ""), out, outSize, returned);
            case IOCTL_OEM_GET_HW_STATE: return put_dword(p.value("hardwareState", 0u), out, outSize, returned);
            case IOCTL_OEM_RESTART:  // restart
                record_restart("OEM restart (KernelIoControl " + code_text(IOCTL_OEM_RESTART) + ")");
                return TRUE;
            case IOCTL_OEM_QUERY_RADIO_TYPE: {  // radio type by selector
                DWORD sel = 0;
                if (!in || inSize != 4) return fail(ERROR_INVALID_PARAMETER);
                std::memcpy(&sel, in, 4);
                const Json& radios = member(p, "radioTypes");
                auto key = std::to_string(sel);
                if (!radios.contains(key)) return fail(ERROR_INVALID_PARAMETER);
                return put_dword(radios.at(key).get<DWORD>(), out, outSize, returned);
            }
            case IOCTL_OEM_DOWNLOAD_MODE: {  // boot loader download mode
                DWORD arm = 0;
                if (!in || inSize != 4) return fail(ERROR_INVALID_PARAMETER);
                std::memcpy(&arm, in, 4);
                if (arm != 1) return fail(ERROR_INVALID_PARAMETER);
                record_restart("image download mode (KernelIoControl " + code_text(IOCTL_OEM_DOWNLOAD_MODE) + ")");
                return TRUE;
            }
        }
        return fail(ERROR_NOT_SUPPORTED);
    }

    // The boot loader's and the operating system's build stamps: six 32-bit words each.
    bool read_memory(DWORD address, void* out, DWORD size) override {
        auto prof = profile();
        const Json& stamps = member(*prof, "buildStamps");
        struct Region {
            DWORD base;
            const char* key;
        };
        for (const Region& r : {Region{0xA0070100, "bootloader"}, Region{0xA0400100, "os"}}) {
            std::vector<uint8_t> words(24, 0);
            const Json& w = member(stamps, r.key);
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
