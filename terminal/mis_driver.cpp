// The miscellaneous-control driver "MIS1:": switches the radios, scanner and vibrator, drives
// the status LED, enables the power button and the touch panel, keeps the CPU power mode and
// the 880-byte extended system information record. Every request takes exactly its buffer
// sizes; anything else fails with ERROR_INVALID_PARAMETER and changes nothing.
#include <cstring>
#include <memory>

#include "../platform/src/services.h"
#include "../platform/src/store.h"
#include "mis_driver.h"
#include "state.h"

namespace nv::terminal {

namespace {

enum : DWORD {
    kWlanPower = 0xFFFF2000,
    kBtPower = 0xFFFF2008,
    kVibratorPower = 0xFFFF2010,
    kScanLed = 0xFFFF2014,
    kScannerPower = 0xFFFF2018,
    kPowerButton = 0xFFFF2020,
    kGetIpmMode = 0xFFFF2054,
    kSetIpmMode = 0xFFFF2058,
    kGetSystemInfoEx = 0xFFFF20B0,
    kSetSystemInfoEx = 0xFFFF20B4,
    kTouchEnable = 0xFFFF20D4,
    kTouchDisable = 0xFFFF20D8,
    kVibratorTimed = 0xFFFF20E0,
};

struct Request {
    DWORD code;
    DWORD in;   // exact input size
    DWORD out;  // exact output size
};

constexpr Request kRequests[] = {
    {kWlanPower, 4, 0},     {kBtPower, 4, 0},         {kVibratorPower, 4, 0},
    {kScanLed, 4, 0},       {kScannerPower, 4, 0},    {kPowerButton, 4, 0},
    {kGetIpmMode, 0, 4},    {kSetIpmMode, 4, 0},      {kGetSystemInfoEx, 0, kSystemInfoExSize},
    {kSetSystemInfoEx, kSystemInfoExSize, 0},         {kTouchEnable, 0, 0},
    {kTouchDisable, 0, 0},  {kVibratorTimed, 4, 4},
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
            case kWlanPower: state_set("mis1.wlan_power", dword_in(in)); break;
            case kBtPower: state_set("mis1.bt_power", dword_in(in)); break;
            case kScannerPower: state_set("mis1.scanner_power", dword_in(in)); break;
            case kVibratorPower: state_set("mis1.vibrator_power", dword_in(in)); break;
            case kPowerButton: state_set("mis1.power_button", dword_in(in)); break;
            case kScanLed: {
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
            case kGetIpmMode: {
                DWORD mode = static_cast<DWORD>(state_get("mis1.ipm_mode", 0));
                std::memcpy(out, &mode, 4);
                break;
            }
            case kSetIpmMode: {
                DWORD mode = dword_in(in);
                if (mode > 3) return fail(ERROR_INVALID_PARAMETER);
                state_set("mis1.ipm_mode", mode);
                break;
            }
            case kGetSystemInfoEx: {
                auto rec = state_blob("mis1.system_info_ex");
                rec.resize(kSystemInfoExSize, 0);
                std::memcpy(out, rec.data(), kSystemInfoExSize);
                break;
            }
            case kSetSystemInfoEx: {
                auto p = static_cast<const uint8_t*>(in);
                state_set_blob("mis1.system_info_ex", std::vector<uint8_t>(p, p + kSystemInfoExSize));
                break;
            }
            case kTouchEnable: state_set("mis1.touch_panel", 1); break;
            case kTouchDisable: state_set("mis1.touch_panel", 0); break;
            case kVibratorTimed: {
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
