// The key handling: owns "UpdateUserActionTableEvent" and, each time it is set, reads the
// user action table under HKEY_CURRENT_USER\ControlPanel\Keybd: one sub-key per hardware key,
// its "UserAssignApplication" text telling what the key does ("" its default, "##" nothing,
// "$$" the scan, anything else the application to start).
#include <cstring>
#include <memory>

#include "registry_store.h"
#include "services.h"
#include "state_store.h"
#include "store.h"
#include "terminal_services.h"
#include "text.h"
#include "unit_record.h"

namespace nv::terminal {

namespace {

constexpr const char16_t* kEvent = u"UpdateUserActionTableEvent";
constexpr const char16_t* kTable = u"ControlPanel\\Keybd";

class KeyHandling : public services::EventService {
public:
    std::vector<std::u16string> events() const override { return {kEvent}; }

    bool signalled(std::u16string_view) override {
        reload();
        return true;
    }

    static void reload() {
        Json table = Json::array();
        for (auto& key : registry::subkeys(HKEY_CURRENT_USER, kTable)) {
            auto v = registry::read(HKEY_CURRENT_USER, std::u16string(kTable) + u"\\" + key, u"UserAssignApplication");
            if (!v) continue;
            // The text is the value's whole UTF-16 units, up to a terminator if one was stored.
            std::u16string data(v->data.size() / 2, u'\0');
            if (!data.empty()) std::memcpy(data.data(), v->data.data(), data.size() * 2);
            if (auto z = data.find(u'\0'); z != std::u16string::npos) data.resize(z);
            Json row = {{"key", text::to8(key)}};
            if (data.empty()) {
                row["action"] = "default";
            } else if (data == u"##") {
                row["action"] = "no function";
            } else if (data == u"$$") {
                row["action"] = "scan";
            } else {
                row["action"] = "application";
                row["application"] = text::to8(data);
            }
            table.push_back(row);
        }
        store::write([&] {
            state::set_text("keys.table", table.dump());
            state::set_int("keys.reloads", state::get_int("keys.reloads", 0) + 1);
        });
    }
};

// The table as read last, and how often it was read again.
class KeyHandlingReport : public services::StateReport {
public:
    std::vector<std::pair<std::string, std::string>> state() const override {
        std::string t = state::get_text("keys.table");
        Json k = {{"table", t.empty() ? Json::array() : Json::parse(t)}, {"reloads", state::get_int("keys.reloads", 0)}};
        return {{"keyHandling", k.dump()}};
    }
};

}  // namespace

void install_key_handling() {
    services::add_event_service(std::make_shared<KeyHandling>());
    services::add_state_report(std::make_shared<KeyHandlingReport>());
}

void start_key_handling() {
    KeyHandling::reload();
    state::set_int("keys.reloads", 0);
}

}  // namespace nv::terminal
