#include "unit_record.h"

#include <chrono>
#include <mutex>

#include "state_store.h"
#include "store.h"

namespace nv::terminal {

using store::Db;

void record_restart(const std::string& cause) {
    auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    store::write([&] {
        state::set_int("unit.restarts", state::get_int("unit.restarts", 0) + 1);
        state::set_text("unit.last_restart", cause);
        state::set_real("unit.last_restart_time", now);
    });
}

std::shared_ptr<const Json> profile() {
    static std::mutex m;
    static std::shared_ptr<const Json> cached;
    static std::string cached_id;
    static uint64_t cached_db = 0;
    auto& db = Db::get();
    std::string id = state::get_text("unit.id");
    std::lock_guard lock(m);
    if (!cached || id != cached_id || cached_db != db.serial()) {
        std::string text = state::get_text("unit.profile");
        // A profile row that is no JSON object (cut short, overwritten) is a damaged unit: every
        // call that needs the profile fails as on a damaged store, and says how to remake it.
        Json parsed = Json::object();
        if (!text.empty()) {
            parsed = Json::parse(text, nullptr, false);
            if (!parsed.is_object())
                throw store::Error("the unit at " + db.dir() +
                                       " is damaged: its stored profile cannot be read; make the unit again: "
                                       "norvane-terminal init --force",
                                   store::Cause::Corrupt);
        }
        cached = std::make_shared<const Json>(std::move(parsed));
        cached_id = id;
        cached_db = db.serial();
    }
    return cached;
}

}  // namespace nv::terminal
