#include <atomic>
#include <cstring>

#include "registry.h"
#include "text.h"

namespace nv::registry {

namespace {

int64_t find_child(store::Db& db, int64_t parent, const std::string& fold) {
    auto s = db.prepare("SELECT id FROM reg_keys WHERE parent = ? AND fold = ?");
    s.bind(1, parent).bind(2, fold);
    return s.step() ? s.i64(0) : 0;
}

std::atomic<int64_t> g_order_epoch{0};

}  // namespace

int64_t order_epoch() { return g_order_epoch.load(std::memory_order_acquire); }
void order_changed() { g_order_epoch.fetch_add(1, std::memory_order_acq_rel); }

bool cursor_holds(store::Db& db, const Cursor& c) {
    return c.valid && c.db == db.serial() && c.epoch == order_epoch() && c.rollbacks == db.rollbacks &&
           c.version == db.data_version();
}

void cursor_set(store::Db& db, Cursor& c, uint32_t index, int64_t at) {
    c.valid = true;
    c.index = index;
    c.at = at;
    c.db = db.serial();
    c.epoch = order_epoch();
    c.rollbacks = db.rollbacks;
    c.version = db.data_version();
}

const Root* root_of(HKEY h) {
    for (auto& r : kRoots)
        if (r.handle() == h) return &r;
    return nullptr;
}

const Root* root_named(std::string_view name) {
    std::string f = text::fold(name);
    for (auto& r : kRoots)
        if (f == text::fold(r.name) || f == text::fold(r.abbr)) return &r;
    return nullptr;
}

std::vector<std::u16string> split(std::u16string_view path) {
    std::vector<std::u16string> parts;
    std::u16string cur;
    for (auto c : path) {
        if (c == u'\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

int64_t walk(store::Db& db, int64_t from, const std::vector<std::u16string>& parts, bool create,
             bool* created) {
    int64_t cur = from;
    for (auto& p : parts) {
        std::string name = text::to8(p);
        std::string fold = text::fold(name);
        int64_t next = find_child(db, cur, fold);
        if (!next) {
            if (!create) return 0;
            db.prepare("INSERT INTO reg_keys(parent, name, fold) VALUES(?,?,?)")
                .bind(1, cur)
                .bind(2, name)
                .bind(3, fold)
                .run();
            next = db.last_rowid();
            if (created) *created = true;
        }
        cur = next;
    }
    return cur;
}

void put_value(store::Db& db, int64_t key, std::string_view name, DWORD type,
               std::span<const uint8_t> data) {
    db.prepare(
          "INSERT INTO reg_values(key, name, fold, seq, type, data) VALUES(?1, ?2, ?3,"
          " (SELECT COALESCE(MAX(seq), 0) + 1 FROM reg_values WHERE key = ?1), ?4, ?5)"
          " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type,"
          " data = excluded.data")
        .bind(1, key)
        .bind(2, name)
        .bind(3, text::fold(name))
        .bind(4, static_cast<int64_t>(type))
        .bind_blob(5, data)
        .run();
}

std::optional<Value> read(HKEY root, std::u16string_view path, std::u16string_view name) {
    const Root* r = root_of(root);
    if (!r) return std::nullopt;
    auto parts = split(path);
    auto& db = store::Db::get();
    return store::read([&]() -> std::optional<Value> {
        int64_t key = walk(db, r->id, parts);
        if (!key) return std::nullopt;
        auto s = db.prepare("SELECT type, data FROM reg_values WHERE key = ? AND fold = ?");
        s.bind(1, key).bind(2, text::fold(text::to8(name)));
        if (!s.step()) return std::nullopt;
        Value v{static_cast<DWORD>(s.i64(0)), s.blob(1)};
        s.run();
        return v;
    });
}

DWORD read_dword(HKEY root, std::u16string_view path, std::u16string_view name, DWORD fallback) {
    auto v = read(root, path, name);
    if (!v) return fallback;
    DWORD d = 0;
    std::memcpy(&d, v->data.data(), v->data.size() < 4 ? v->data.size() : 4);
    return d;
}

std::vector<std::u16string> subkeys(HKEY root, std::u16string_view path) {
    const Root* r = root_of(root);
    if (!r) return {};
    auto parts = split(path);
    auto& db = store::Db::get();
    return store::read([&] {
        std::vector<std::u16string> out;
        int64_t key = walk(db, r->id, parts);
        if (!key) return out;
        auto s = db.prepare("SELECT name FROM reg_keys WHERE parent = ? ORDER BY id");
        s.bind(1, key);
        while (s.step()) out.push_back(text::to16(s.text(0)));
        return out;
    });
}

void seed_key(HKEY root, std::u16string_view path) {
    const Root* r = root_of(root);
    if (!r) throw store::Error("registry: not a root key");
    auto parts = split(path);
    auto& db = store::Db::get();
    store::write([&] { walk(db, r->id, parts, true); });
}

void seed_value(HKEY root, std::u16string_view path, std::u16string_view name, DWORD type,
                std::span<const uint8_t> data) {
    const Root* r = root_of(root);
    if (!r) throw store::Error("registry: not a root key");
    auto parts = split(path);
    auto& db = store::Db::get();
    store::write([&] {
        int64_t key = walk(db, r->id, parts, true);
        put_value(db, key, text::to8(name), type, data);
    });
}

}  // namespace nv::registry
