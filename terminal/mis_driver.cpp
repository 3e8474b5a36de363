// The miscellaneous-control driver "MIS1:": switches the radios, scanner and vibrator, drives
// the status LED, enables the power button and the touch panel, keeps the CPU power mode and
// the 880-byte extended system information record. Every request takes exactly its buffer
// sizes; anything else fails with ERROR_INVALID_PARAMETER and changes nothing.
#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string_view>

#include "norvane/kernel_codes.h"
#include "norvane/system_info_ex.h"
#include "profile_data.h"
#include "profile_limits.h"
#include "services.h"
#include "state_store.h"
#include "status_words.h"
#include "store.h"
#include "terminal_services.h"
#include "text.h"
#include "unit_record.h"

namespace nv::terminal {

namespace {

using namespace norvane;
constexpr DWORD kSystemInfoExSize = system_info_ex::kSize;

// One request the driver answers. A size of 0 means nothing travels in that direction, and the
// matching pointer is then not looked at.
struct Request {
    DWORD code;
    DWORD in;   // exact input size
    DWORD out;  // exact output size
};

// The gate in front of the switch in io_control. A code needs both a row here and a case there:
// without the row it is refused as not supported, and without the case it would succeed and do
// nothing.
constexpr Request kRequests[] = {
    {IOCTL_MIS_WLAN_POWER, 4, 0},     {IOCTL_MIS_BT_POWER, 4, 0},         {IOCTL_MIS_VIBRATOR_POWER, 4, 0},
    {IOCTL_MIS_SCAN_LED, 4, 0},       {IOCTL_MIS_SCANNER_POWER, 4, 0},    {IOCTL_MIS_POWER_BUTTON, 4, 0},
    {IOCTL_MIS_GET_IPM_MODE, 0, 4},    {IOCTL_MIS_SET_IPM_MODE, 4, 0},      {IOCTL_MIS_GET_SYSTEM_INFO_EX, 0, kSystemInfoExSize},
    {IOCTL_MIS_SET_SYSTEM_INFO_EX, kSystemInfoExSize, 0},         {IOCTL_MIS_TOUCH_ENABLE, 0, 0},
    {IOCTL_MIS_TOUCH_DISABLE, 0, 0},  {IOCTL_MIS_VIBRATOR_TIMED, 4, 4},
};

// Sets the error and returns FALSE together, so that a refused request can leave in one return
// statement.
BOOL fail(DWORD err) {
    SetLastError(err);
    return FALSE;
}

// Copies the value out byte by byte, so the caller's buffer need not be aligned. The caller must
// already have checked that it holds 4 bytes, as the size check in io_control does.
DWORD dword_in(const void* in) {
    DWORD v;
    std::memcpy(&v, in, 4);
    return v;
}

// An open handle on the driver. It has no fields of its own: settings live in the state store
// under "mis1." keys, so every handle works on the same values and they outlast the handle.
class MisInstance : public services::StreamDriver::Instance {
public:
    BOOL io_control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                    DWORD* returned) override {
        // Finds the request's row. A code without one fails with ERROR_NOT_SUPPORTED, before its
        // buffers are looked at.
        const Request* req = nullptr;
        for (auto& r : kRequests)
            if (r.code == code) req = &r;
        if (!req) return fail(ERROR_NOT_SUPPORTED);
        // Sizes must match exactly, larger buffers included, and a pointer is required only where
        // its size is not 0. The cases below rely on this and copy to and from the buffers without
        // checking again.
        if (inSize != req->in || outSize != req->out || (req->in && !in) || (req->out && !out))
            return fail(ERROR_INVALID_PARAMETER);
        switch (code) {
            // The power and button switches keep the caller's whole value, not just 0 or 1;
            // MisReport later shows every value other than 0 as on.
            case IOCTL_MIS_WLAN_POWER: state::set_int("mis1.wlan_power", dword_in(in)); break;
            case IOCTL_MIS_BT_POWER: state::set_int("mis1.bt_power", dword_in(in)); break;
            case IOCTL_MIS_SCANNER_POWER: state::set_int("mis1.scanner_power", dword_in(in)); break;
            case IOCTL_MIS_VIBRATOR_POWER: state::set_int("mis1.vibrator_power", dword_in(in)); break;
            case IOCTL_MIS_POWER_BUTTON: state::set_int("mis1.power_button", dword_in(in)); break;
            case IOCTL_MIS_SCAN_LED: {
                DWORD v = dword_in(in);
                // Besides refusing unknown values, this keeps the colour index below within 0 to
                // 2. Without the lower bound, v - 8 would wrap round, as DWORD is unsigned.
                if (v < 8 || v > 13) return fail(ERROR_INVALID_PARAMETER);
                // The last value and the colour's flag are written in one store write. The other
                // two colours keep their state, so several can be lit at once.
                store::write([&] {
                    state::set_int("mis1.led", v);
                    // 8/9 blue, 10/11 red, 12/13 green; the odd value lights the colour.
                    static const char* const kColour[] = {"mis1.led_blue", "mis1.led_red", "mis1.led_green"};
                    // Two values share each colour: 11 gives (11 - 8) / 2 = 1, red, and 11 & 1 =
                    // 1, lit; 12 gives index 2, green, and 0, dark.
                    state::set_int(kColour[(v - 8) / 2], v & 1);
                });
                break;
            }
            case IOCTL_MIS_GET_IPM_MODE: {
                // Narrowed to a DWORD first, because the store keeps 64-bit integers and exactly 4
                // bytes go to the caller.
                DWORD mode = static_cast<DWORD>(state::get_int("mis1.ipm_mode", 0));
                std::memcpy(out, &mode, 4);
                break;
            }
            case IOCTL_MIS_SET_IPM_MODE: {
                DWORD mode = dword_in(in);
                // Modes 0 to 3 are accepted, the same four that describe_field has names for. A
                // refused mode leaves the stored one in force.
                if (mode > 3) return fail(ERROR_INVALID_PARAMETER);
                state::set_int("mis1.ipm_mode", mode);
                break;
            }
            case IOCTL_MIS_GET_SYSTEM_INFO_EX: {
                auto rec = state::get_blob("mis1.system_info_ex");
                // Brings the stored record to its full size, with zeros for what is lacking, so
                // that the copy never reads past its end. A record not stored yet therefore reads
                // as zeros.
                rec.resize(kSystemInfoExSize, 0);
                std::memcpy(out, rec.data(), kSystemInfoExSize);
                break;
            }
            case IOCTL_MIS_SET_SYSTEM_INFO_EX: {
                auto p = static_cast<const uint8_t*>(in);
                // Replaces the whole record; its contents are not checked, which is why the report
                // has to cope with any bytes in the text fields.
                state::set_blob("mis1.system_info_ex", std::vector<uint8_t>(p, p + kSystemInfoExSize));
                break;
            }
            case IOCTL_MIS_TOUCH_ENABLE: state::set_int("mis1.touch_panel", 1); break;
            case IOCTL_MIS_TOUCH_DISABLE: state::set_int("mis1.touch_panel", 0); break;
            case IOCTL_MIS_VIBRATOR_TIMED: {
                DWORD d = dword_in(in);
                // Count and duration change in one store write, and the count is read inside it,
                // so the old count and its successor belong to the same step.
                store::write([&] {
                    state::set_int("mis1.vibrator_timed_last", d);
                    state::set_int("mis1.vibrator_timed_count", state::get_int("mis1.vibrator_timed_count", 0) + 1);
                });
                // The request answers with the duration it was given. It comes from the local
                // copy, so the input and output may be the same buffer.
                std::memcpy(out, &d, 4);
                break;
            }
        }
        // Reached only on success. The count is the row's output size, 0 for requests that answer
        // nothing, and a caller may pass null if it does not want it.
        if (returned) *returned = req->out;
        return TRUE;
    }
};

// Opens "MIS1:" with a new instance each time; the two arguments of open are ignored, so access
// and sharing modes make no difference.
class MisDriver : public services::StreamDriver {
public:
    std::u16string name() const override { return u"MIS1:"; }
    std::unique_ptr<services::StreamDriver::Instance> open(DWORD, DWORD) override {
        return std::make_unique<MisInstance>();
    }
};

// ---- The driver's part of the status --------------------------------------------------------

using status_words::Shown;

// The status words for a flag. get<bool> throws when the value is not a boolean, and
// describe_field then falls back to the generic form.
const char* on_off(const Shown& v) { return v.get<bool>() ? "on" : "off"; }
const char* enabled(const Shown& v) { return v.get<bool>() ? "enabled" : "disabled"; }

// A field in its own words; one of an unexpected shape is shown generically, so that nothing
// the driver keeps is lost from the status.
void describe_field(std::ostream& out, const std::string& k, const Shown& v) {
    // The getters and at() throw on a missing member or a wrong type; the handler below turns that
    // into a generic line rather than losing the whole status.
    try {
        if (k == "wlanPower") out << "  WLAN power: " << on_off(v) << '\n';
        else if (k == "btPower") out << "  Bluetooth power: " << on_off(v) << '\n';
        else if (k == "scannerPower") out << "  Scanner power: " << on_off(v) << '\n';
        else if (k == "vibratorPower") out << "  Vibrator power: " << on_off(v) << '\n';
        else if (k == "powerButton") out << "  Power button: " << enabled(v) << '\n';
        else if (k == "touchPanel") out << "  Touch panel: " << enabled(v) << '\n';
        else if (k == "vibratorTimed")
            out << "  Timed vibrations: " << v.at("count").get<int64_t>() << " (last duration "
                << v.at("lastDuration").get<int64_t>() << ")\n";
        else if (k == "led")
            out << "  LED: red " << on_off(v.at("red")) << ", blue " << on_off(v.at("blue")) << ", green "
                << on_off(v.at("green")) << " (last value " << v.at("lastValue").get<int64_t>() << ")\n";
        else if (k == "ipmMode") {
            static const char* const kModes[] = {"D0CS", "104MHZ", "416MHZ", "624MHZ"};
            int64_t m = v.get<int64_t>();
            // The range check keeps the index inside kModes: 2 prints "2 (416MHZ)", while 7 prints
            // the number alone.
            out << "  CPU mode: " << m << (m >= 0 && m < 4 ? std::string(" (") + kModes[m] + ")" : "") << '\n';
        } else if (k == "systemInfoEx" && v.is_object() && v.size() == 1 && v.contains("texts") &&
                   v["texts"].size() == system_info_ex::kTextLabels.size()) {
            out << "  Extended system information:\n";
            for (size_t n = 0; n < system_info_ex::kTextLabels.size(); ++n)
                out << "    " << system_info_ex::kTextLabels[n] << ": " << v["texts"][n].get<std::string>() << '\n';
        } else
            status_words::generic(out, k, v, 2);
    } catch (const Shown::exception&) {
        // Shows the field under its own key, whatever shape it has.
        status_words::generic(out, k, v, 2);
    }
}

// Builds the driver's status in two steps: state() turns the stored values into JSON, and
// describe() turns such JSON into lines for a reader. The field names are the link between them,
// so a renamed field must also change in kOrder and describe_field, or it is shown generically.
class MisReport : public services::StateReport {
public:
    std::vector<std::pair<std::string, std::string>> state() const override {
        // Turns stored numbers into true JSON booleans, which on_off and enabled require.
        auto on = [](int64_t v) { return v != 0; };
        Json d;
        d["wlanPower"] = on(state::get_int("mis1.wlan_power", 0));
        d["btPower"] = on(state::get_int("mis1.bt_power", 0));
        d["scannerPower"] = on(state::get_int("mis1.scanner_power", 0));
        d["vibratorPower"] = on(state::get_int("mis1.vibrator_power", 0));
        d["vibratorTimed"] = {{"count", state::get_int("mis1.vibrator_timed_count", 0)},
                              {"lastDuration", state::get_int("mis1.vibrator_timed_last", 0)}};
        d["led"] = {{"lastValue", state::get_int("mis1.led", 0)},
                    {"red", on(state::get_int("mis1.led_red", 0))},
                    {"blue", on(state::get_int("mis1.led_blue", 0))},
                    {"green", on(state::get_int("mis1.led_green", 0))}};
        d["powerButton"] = on(state::get_int("mis1.power_button", 0));
        d["touchPanel"] = on(state::get_int("mis1.touch_panel", 0));
        d["ipmMode"] = state::get_int("mis1.ipm_mode", 0);
        auto rec = state::get_blob("mis1.system_info_ex");
        // As in the read request, a short or absent record is filled with zeros, so each text
        // field can be read at its place; absent ones come out empty.
        rec.resize(kSystemInfoExSize, 0);
        Json texts = Json::array();
        for (size_t n = 0; n < system_info_ex::kTextFields; ++n) {
            // 8-bit characters, each byte its own code (as the console shows them), written as
            // UTF-8: whatever bytes a writer put into the record, the status stays valid JSON.
            const uint8_t* f = rec.data() + system_info_ex::text_at(n);
            std::u16string wide;
            // Stops at the first zero or at the field's end, so a text that fills its field
            // without a terminator does not run into the next one.
            for (size_t i = 0; i < system_info_ex::kTextSize && f[i]; ++i) wide.push_back(static_cast<char16_t>(f[i]));
            texts.push_back(text::to8(wide));
        }
        d["systemInfoEx"] = {{"texts", texts}};
        return {{"driver", d.dump()}};
    }
    Place place() const override { return Place::First; }
    // The known fields in the order a technician reads them, then any others.
    std::string describe(const std::string&, const std::string& json) const override {
        static const char* const kOrder[] = {"wlanPower",     "btPower", "scannerPower", "vibratorPower",
                                             "vibratorTimed", "led",     "powerButton",  "touchPanel",
                                             "ipmMode",       "systemInfoEx"};
        auto v = Shown::parse(json);
        std::ostringstream out;
        out << "Control driver (MIS1:)\n";
        // A known field missing from the JSON is skipped without a line.
        for (const char* k : kOrder)
            if (v.contains(k)) describe_field(out, k, v[k]);
        // Picks up what kOrder does not list, so that a field added to state() still appears,
        // after the known ones.
        for (auto& item : v.items()) {
            const std::string& k = item.key();
            if (std::find(std::begin(kOrder), std::end(kOrder), std::string_view(k)) == std::end(kOrder))
                describe_field(out, k, item.value());
        }
        return out.str();
    }
};

}  // namespace

void install_mis_driver() {
    services::add_stream_driver(std::make_shared<MisDriver>());
    services::add_state_report(std::make_shared<MisReport>());
}

MisSettings mis_settings(const Json& drv) {
    // The fallback stands in only for an absent setting. One that is present goes through ranged
    // with the DWORD maximum and its profile path, such as "driver.led".
    auto setting = [&](const char* name, int64_t fallback) {
        return drv.contains(name)
                   ? static_cast<int64_t>(ranged(drv[name], std::string("driver.") + name, limits::kDwordMax))
                   : fallback;
    };
    // The values are given by position, so their order has to follow MisSettings. Without settings
    // the radios, scanner and vibrator start at 0 and the power button and touch panel at 1; LED
    // value 10 is the dark value of red.
    return {setting("wlanPower", 0), setting("btPower", 0),    setting("scannerPower", 0),
            setting("vibratorPower", 0), setting("led", 10),   setting("powerButton", 1),
            setting("touchPanel", 1),   setting("ipmMode", 0)};
}

// The driver's settings as the profile gives them, and the extended record made from it.
void start_mis_driver(const MisSettings& s, const std::vector<uint8_t>& systemInfoEx) {
    // Overwrites what the store held for these settings. The vibration count and the three colour
    // flags are not among them.
    state::set_int("mis1.wlan_power", s.wlanPower);
    state::set_int("mis1.bt_power", s.btPower);
    state::set_int("mis1.scanner_power", s.scannerPower);
    state::set_int("mis1.vibrator_power", s.vibratorPower);
    state::set_int("mis1.led", s.led);
    state::set_int("mis1.power_button", s.powerButton);
    state::set_int("mis1.touch_panel", s.touchPanel);
    state::set_int("mis1.ipm_mode", s.ipmMode);
    // Stored at whatever length it arrives; both readers bring it to the full size themselves.
    state::set_blob("mis1.system_info_ex", systemInfoEx);
}

}  // namespace nv::terminal
