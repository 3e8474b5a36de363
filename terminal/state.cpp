/*
 * Passes named values through to nv::state, records restarts, and hands out the unit's parsed
 * profile. The profile is cached behind a mutex and parsed again when the unit's id or the store's
 * serial changes; new profile text under the same id and serial is not noticed.
 */
#include "state.h"

#include <chrono>
#include <mutex>

#include "state_store.h"
#include "store.h"

namespace nv::terminal {

using store::Db;

// The rows themselves are the core's (nv::state); the terminal names its values.
int64_t state_get(std::string_view name, int64_t fallback) { return state::get_int(name, fallback); }
void state_set(std::string_view name, int64_t value) { state::set_int(name, value); }
std::vector<uint8_t> state_blob(std::string_view name) { return state::get_blob(name); }
void state_set_blob(std::string_view name, const std::vector<uint8_t>& value) { state::set_blob(name, value); }
std::string state_text(std::string_view name) { return state::get_text(name); }
void state_set_text(std::string_view name, std::string_view value) { state::set_text(name, value); }

void record_restart(const std::string& cause) {
    auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The counter is read and raised inside the same write that stores the cause and time.
    store::write([&] {
        state_set("unit.restarts", state_get("unit.restarts", 0) + 1);
        state_set_text("unit.last_restart", cause);
        state::set_real("unit.last_restart_time", now);
    });
}

std::shared_ptr<const Json> profile() {
    static std::mutex m;
    static std::shared_ptr<const Json> cached;
    static std::string cached_id;
    static uint64_t cached_db = 0;
    auto& db = Db::get();
    std::string id = state_text("unit.id");
    std::lock_guard lock(m);
    if (!cached || id != cached_id || cached_db != db.serial()) {
        std::string text = state_text("unit.profile");
        // If parsing throws, the cached id and serial stay as they were, so the next call tries
        // again. Callers holding the previous profile keep it alive through their own pointer.
        cached = std::make_shared<const Json>(text.empty() ? Json::object() : Json::parse(text));
        cached_id = id;
        cached_db = db.serial();
    }
    return cached;
}

}  // namespace nv::terminal
