// The unit's 29 hardware keys, in the order of the Button page's key list. Each name is also the
// name of the key's subkey under HKEY_CURRENT_USER\ControlPanel\Keybd, where an assignment for
// the key is written. This table is the one list of the keys: the technician's Button page and
// the panel's key pad both read it.
#pragma once

#include <array>

namespace nv::keys {

inline constexpr std::array<const char16_t*, 29> kKeyNames = {
    u"ESC",  u"BS",   u"ENTER", u"SCAN",  u"S_SCAN", u"LEFT",    u"RIGHT",  u"UP",     u"DOWN",   u"App1",
    u"App2", u"App3", u"App4",  u"App5",  u"App6",   u"App7",    u"App8",   u"App9",   u"App10",  u"App11",
    u"WLAN", u"BRIGHT+", u"VOLUM+", u"TAB", u"BRIGHT-", u"VOLUM-", u"WINDOW", u"DELETE", u"CALIB",
};

}  // namespace nv::keys
