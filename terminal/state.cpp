#include "state.h"

#include <chrono>
#include <mutex>

#include "store.h"

namespace nv::terminal {

using store::Db;

int64_t state_get(std::string_view name, int64_t fallback) {
    auto& db = Db::get();
    return store::read([&] {
        auto s = db.prepare("SELECT value FROM state WHERE name = ?");
        s.bind(1, name);
        return s.step() && !s.null(0) ? s.i64(0) : fallback;
    });
}

void state_set(std::string_view name, int64_t value) {
    auto& db = Db::get();
    store::write([&] {
        db.prepare("INSERT OR REPLACE INTO state(name, value) VALUES(?, ?)").bind(1, name).bind(2, value).run();
    });
}

std::vector<uint8_t> state_blob(std::string_view name) {
    auto& db = Db::get();
    return store::read([&] {
        auto s = db.prepare("SELECT value FROM state WHERE name = ?");
        s.bind(1, name);
        return s.step() ? s.blob(0) : std::vector<uint8_t>();
    });
}

void state_set_blob(std::string_view name, const std::vector<uint8_t>& value) {
    auto& db = Db::get();
    store::write([&] {
        db.prepare("INSERT OR REPLACE INTO state(name, value) VALUES(?, ?)")
            .bind(1, name)
            .bind_blob(2, value)
            .run();
    });
}

std::string state_text(std::string_view name) {
    auto& db = Db::get();
    return store::read([&] {
        auto s = db.prepare("SELECT value FROM state WHERE name = ?");
        s.bind(1, name);
        return s.step() ? s.text(0) : std::string();
    });
}

void state_set_text(std::string_view name, std::string_view value) {
    auto& db = Db::get();
    store::write([&] {
        db.prepare("INSERT OR REPLACE INTO state(name, value) VALUES(?, ?)").bind(1, name).bind(2, value).run();
    });
}

void record_restart(const std::string& cause) {
    auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    store::write([&] {
        state_set("unit.restarts", state_get("unit.restarts", 0) + 1);
        state_set_text("unit.last_restart", cause);
        auto& db = Db::get();
        db.prepare("INSERT OR REPLACE INTO state(name, value) VALUES('unit.last_restart_time', ?)")
            .bind(1, now)
            .run();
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
