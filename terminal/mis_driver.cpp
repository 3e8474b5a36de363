// The miscellaneous-control driver "MIS1:": switches the radios, scanner and vibrator, drives
// the status LED, enables the power button and the touch panel, keeps the CPU power mode and
// the 880-byte extended system information record. Every request takes exactly its buffer
// sizes; anything else fails with ERROR_INVALID_PARAMETER and changes nothing.
#include <cstring>
#include <memory>

#include "services.h"
#include "store.h"
#include "mis_driver.h"
#include "norvane/kernel_codes.h"
#include "state.h"

namespace nv::terminal {

namespace {

using namespace norvane;

struct Request {
    DWORD code;
    DWORD in;   // exact input size
    DWORD out;  // exact output size
};

constexpr Request kRequests[] = {
    {IOCTL_MIS_WLAN_POWER, 4, 0},     {IOCTL_MIS_BT_POWER, 4, 0},         {IOCTL_MIS_VIBRATOR_POWER, 4, 0},
    {IOCTL_MIS_SCAN_LED, 4, 0},       {IOCTL_MIS_SCANNER_POWER, 4, 0},    {IOCTL_MIS_POWER_BUTTON, 4, 0},
    {IOCTL_MIS_GET_IPM_MODE, 0, 4},    {IOCTL_MIS_SET_IPM_MODE, 4, 0},      {IOCTL_MIS_GET_SYSTEM_INFO_EX, 0, kSystemInfoExSize},
    {IOCTL_MIS_SET_SYSTEM_INFO_EX, kSystemInfoExSize, 0},         {IOCTL_MIS_TOUCH_ENABLE, 0, 0},
    {IOCTL_MIS_TOUCH_DISABLE, 0, 0},  {IOCTL_MIS_VIBRATOR_TIMED, 4, 4},
};

BOOL fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

DWORD dword_in(const void* in) {
    DWORD v;
    std::memcpy(&v, in, 4);
    return v;
}

class MisInstance : public services::StreamDriver::Instance {
public:
    BOOL io_control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                    DWORD* returned) override {
        const Request* req = nullptr;
        for (auto& r : kRequests)
            if (r.code == code) req = &r;
        if (!req) return fail(ERROR_NOT_SUPPORTED);
        if (inSize != req->in || outSize != req->out || (req->in && !in) || (req->out && !out))
            return fail(ERROR_INVALID_PARAMETER);
        switch (code) {
            case IOCTL_MIS_WLAN_POWER: state_set("mis1.wlan_power", dword_in(in)); break;
            case IOCTL_MIS_BT_POWER: state_set("mis1.bt_power", dword_in(in)); break;
            case IOCTL_MIS_SCANNER_POWER: state_set("mis1.scanner_power", dword_in(in)); break;
            case IOCTL_MIS_VIBRATOR_POWER: state_set("mis1.vibrator_power", dword_in(in)); break;
            case IOCTL_MIS_POWER_BUTTON: state_set("mis1.power_button", dword_in(in)); break;
            case IOCTL_MIS_SCAN_LED: {
                DWORD v = dword_in(in);
                if (v < 8 || v > 13) return fail(ERROR_INVALID_PARAMETER);
                store::write([&] {
                    state_set("mis1.led", v);
                    // 8/9 blue, 10/11 red, 12/13 green; the odd value lights the colour.
                    static const char* const kColour[] = {"mis1.led_blue", "mis1.led_red", "mis1.led_green"};
                    state_set(kColour[(v - 8) / 2], v & 1);
                });
                break;
            }
            case IOCTL_MIS_GET_IPM_MODE: {
                DWORD mode = static_cast<DWORD>(state_get("mis1.ipm_mode", 0));
                std::memcpy(out, &mode, 4);
                break;
            }
            case IOCTL_MIS_SET_IPM_MODE: {
                DWORD mode = dword_in(in);
                if (mode > 3) return fail(ERROR_INVALID_PARAMETER);
                state_set("mis1.ipm_mode", mode);
                break;
            }
            case IOCTL_MIS_GET_SYSTEM_INFO_EX: {
                auto rec = state_blob("mis1.system_info_ex");
                rec.resize(kSystemInfoExSize, 0);
                std::memcpy(out, rec.data(), kSystemInfoExSize);
                break;
            }
            case IOCTL_MIS_SET_SYSTEM_INFO_EX: {
                auto p = static_cast<const uint8_t*>(in);
                state_set_blob("mis1.system_info_ex", std::vector<uint8_t>(p, p + kSystemInfoExSize));
                break;
            }
            case IOCTL_MIS_TOUCH_ENABLE: state_set("mis1.touch_panel", 1); break;
            case IOCTL_MIS_TOUCH_DISABLE: state_set("mis1.touch_panel", 0); break;
            case IOCTL_MIS_VIBRATOR_TIMED: {
                DWORD d = dword_in(in);
                store::write([&] {
                    state_set("mis1.vibrator_timed_last", d);
                    state_set("mis1.vibrator_timed_count", state_get("mis1.vibrator_timed_count", 0) + 1);
                });
                std::memcpy(out, &d, 4);
                break;
            }
        }
        if (returned) *returned = req->out;
        return TRUE;
    }
};

class MisDriver : public services::StreamDriver {
public:
    std::u16string name() const override { return u"MIS1:"; }
    std::unique_ptr<services::StreamDriver::Instance> open(DWORD, DWORD) override {
        return std::make_unique<MisInstance>();
    }
};

}  // namespace

std::shared_ptr<services::StreamDriver> make_mis_driver() { return std::make_shared<MisDriver>(); }

}  // namespace nv::terminal
