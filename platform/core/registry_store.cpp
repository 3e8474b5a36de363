#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_set>

#include "registry_store.h"
#include "text.h"

namespace nv::registry {

namespace {

// 0 stands for no such child, and walk tests for it, so no key may have the id 0.
int64_t find_child(store::Db& db, int64_t parent, const std::string& fold) {
    auto s = db.prepare("SELECT id FROM reg_keys WHERE parent = ? AND fold = ?");
    s.bind(1, parent).bind(2, fold);
    return s.step() ? s.i64(0) : 0;
}

// Moves on when this process changes the order of keys or values; cursors compare it for equality,
// so its value means nothing by itself.
std::atomic<int64_t> g_order_epoch{0};

}  // namespace

int64_t order_epoch() { return g_order_epoch.load(std::memory_order_acquire); }
// The calls below that add or delete rows leave the epoch alone, so advancing it falls to their
// callers.
void order_changed() { g_order_epoch.fetch_add(1, std::memory_order_acq_rel); }

// The in-memory marks are compared first, so that the data version is asked for only when they all
// agree. The rollback count is among them because a rollback can take away the row the cursor
// stands on. The key is not compared: a cursor serves one key, and either its subkeys or its
// values.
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

// Null for a handle that is no root's; the pointer leads into the table itself.
const Root* root_of(HKEY h) {
    for (auto& r : kRoots)
        if (r.handle() == h) return &r;
    return nullptr;
}

// Matches a whole root name, long or short, in any case: HKLM is found, HKLM\Software is not, so a
// caller cuts the path at its first backslash.
const Root* root_named(std::string_view name) {
    std::string f = text::fold(name);
    for (auto& r : kRoots)
        if (f == text::fold(r.name) || f == text::fold(r.abbr)) return &r;
    return nullptr;
}

int64_t walk(store::Db& db, int64_t from, const std::vector<std::u16string>& parts, bool create,
             bool* created) {
    int64_t cur = from;
    for (auto& p : parts) {
        std::string fold = text::fold8(p);
        int64_t next = find_child(db, cur, fold);
        if (!next) {
            if (!create) return 0;
            std::string name = text::to8(p);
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

// A new value goes behind the key's highest order number: with 1, 2 and 4 present it gets 5, in an
// empty key 1. Writing an existing value replaces its type and data but keeps its number and the
// spelling of its name, so a listing under way does not shift.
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

// For an id kept from earlier, whose key may have been deleted since.
bool key_exists(store::Db& db, int64_t id) {
    auto s = db.prepare("SELECT 1 FROM reg_keys WHERE id = ?");
    s.bind(1, id);
    return s.step();
}

std::optional<Value> value_of(store::Db& db, int64_t key, std::string_view name) {
    auto s = db.prepare("SELECT type, data FROM reg_values WHERE key = ? AND fold = ?");
    s.bind(1, key).bind(2, text::fold(name));
    if (!s.step()) return std::nullopt;
    return Value{static_cast<DWORD>(s.i64(0)), s.blob(1)};
}

bool delete_value(store::Db& db, int64_t key, std::string_view name) {
    db.prepare("DELETE FROM reg_values WHERE key = ? AND fold = ?").bind(1, key).bind(2, text::fold(name)).run();
    // Refers to the delete just run; false means there was no such value.
    return db.changes() != 0;
}

// The key and every key below it, gathered level by level rather than by recursion, so that
// no depth of tree can exhaust the stack. A key met twice is a damaged store (a key below
// itself): nothing is deleted.
void delete_tree(store::Db& db, int64_t id) {
    std::vector<int64_t> all{id};
    std::unordered_set<int64_t> seen{id};
    // The list grows while it is scanned, hence an index and not an iterator. If 5 has the
    // children 7 and 9, and 7 has 12, it becomes 5, 7, 9, 12. The first delete waits until the
    // whole tree is known, so a throw here leaves it untouched.
    for (size_t next = 0; next < all.size(); ++next) {
        auto s = db.prepare("SELECT id FROM reg_keys WHERE parent = ?");
        s.bind(1, all[next]);
        while (s.step()) {
            if (!seen.insert(s.i64(0)).second)
                throw store::Error("the registry is damaged: a key lies below itself", store::Cause::Corrupt);
            all.push_back(s.i64(0));
        }
    }
    for (auto k : all) {
        db.prepare("DELETE FROM reg_values WHERE key = ?").bind(1, k).run();
        db.prepare("DELETE FROM reg_keys WHERE id = ?").bind(1, k).run();
    }
}

namespace {

// The entry at index of a key's order: the one after the cursor's when the index follows it
// (one index step), the cursor's own again when it repeats it, else counted from the start.
// next_sql and same_sql take (key, order number), count_sql takes (key, offset); each selects
// the order number first. Leaves the statement on its row, the cursor on it; false past the end.
bool step_to(store::Db& db, Cursor& c, int64_t key, uint32_t index, store::Stmt& next, store::Stmt& same,
             store::Stmt& count, store::Stmt*& row) {
    // With the cursor on index 2 and order number 9, index 3 takes the first row above 9, index 2
    // takes row 9 again, and index 0 is counted by offset.
    bool holds = cursor_holds(db, c);
    if (holds && index == c.index + 1) {
        next.bind(1, key).bind(2, c.at);
        row = &next;
    } else if (holds && index == c.index) {
        same.bind(1, key).bind(2, c.at);
        row = &same;
    } else {
        count.bind(1, key).bind(2, static_cast<int64_t>(index));
        row = &count;
    }
    if (!row->step()) {
        // The next call then counts from the start.
        c.valid = false;
        return false;
    }
    cursor_set(db, c, index, row->i64(0));
    return true;
}

}  // namespace

// Key ids double as order numbers here. The name is taken from the row before the statements go
// out of scope.
std::optional<SubKey> subkey_at(store::Db& db, Cursor& c, int64_t key, uint32_t index) {
    auto next = db.prepare("SELECT id, name FROM reg_keys WHERE parent = ? AND id > ? ORDER BY id LIMIT 1");
    auto same = db.prepare("SELECT id, name FROM reg_keys WHERE parent = ? AND id = ?");
    auto count = db.prepare("SELECT id, name FROM reg_keys WHERE parent = ? ORDER BY id LIMIT 1 OFFSET ?");
    store::Stmt* row = nullptr;
    if (!step_to(db, c, key, index, next, same, count, row)) return std::nullopt;
    return SubKey{row->text(1)};
}

// Ordered by seq, which starts anew in each key, unlike the ids that order subkeys.
std::optional<NamedValue> value_at(store::Db& db, Cursor& c, int64_t key, uint32_t index) {
    auto next = db.prepare(
        "SELECT seq, name, type, data FROM reg_values WHERE key = ? AND seq > ? ORDER BY seq LIMIT 1");
    auto same = db.prepare("SELECT seq, name, type, data FROM reg_values WHERE key = ? AND seq = ?");
    auto count = db.prepare(
        "SELECT seq, name, type, data FROM reg_values WHERE key = ? ORDER BY seq LIMIT 1 OFFSET ?");
    store::Stmt* row = nullptr;
    if (!step_to(db, c, key, index, next, same, count, row)) return std::nullopt;
    return NamedValue{row->text(1), Value{static_cast<DWORD>(row->i64(2)), row->blob(3)}};
}

std::optional<Value> read(HKEY root, std::u16string_view path, std::u16string_view name) {
    const Root* r = root_of(root);
    if (!r) return std::nullopt;
    auto parts = text::split_path(path);
    auto& db = store::Db::get();
    // The walk and the lookup share one read, so the key cannot vanish between them.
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

// The type is not looked at. Data shorter than four bytes fills the low bytes on a little-endian
// machine, so 34 12 gives 0x1234; longer data counts by its first four. An empty value gives 0,
// not the fallback, which is for a value that is absent.
DWORD read_dword(HKEY root, std::u16string_view path, std::u16string_view name, DWORD fallback) {
    auto v = read(root, path, name);
    if (!v) return fallback;
    DWORD d = 0;
    std::memcpy(&d, v->data.data(), v->data.size() < 4 ? v->data.size() : 4);
    return d;
}

namespace {
// A key's values are read in one pass while it holds few more than are asked for (a service's
// settings key holds its settings); past this many rows the names still missing are looked up
// one by one, so that a key of thousands of values is not read whole for a few of them.
constexpr size_t kScanRows = 32;
}  // namespace

std::vector<DWORD> read_dwords(HKEY root, std::u16string_view path, std::span<const char16_t* const> names,
                               DWORD fallback) {
    std::vector<DWORD> out(names.size(), fallback);
    const Root* r = root_of(root);
    if (!r) return out;
    auto parts = text::split_path(path);
    std::vector<std::string> folds;
    folds.reserve(names.size());
    for (auto* n : names) folds.push_back(text::fold8(n));
    auto& db = store::Db::get();
    store::read([&] {
        int64_t key = walk(db, r->id, parts);
        if (!key) return;
        auto dword = [](const std::vector<uint8_t>& data) {
            DWORD d = 0;
            std::memcpy(&d, data.data(), data.size() < 4 ? data.size() : 4);
            return d;
        };
        std::vector<bool> got(folds.size(), false);
        size_t found = 0, rows = 0;
        bool whole = false;
        {
            auto s = db.prepare("SELECT fold, data FROM reg_values WHERE key = ?");
            s.bind(1, key);
            for (;;) {
                if (found == folds.size() || rows == kScanRows) break;
                if (!s.step()) {
                    whole = true;
                    break;
                }
                ++rows;
                const std::string fold = s.text(0);
                for (size_t i = 0; i < folds.size(); ++i) {
                    if (got[i] || folds[i] != fold) continue;
                    out[i] = dword(s.blob(1));
                    got[i] = true;
                    ++found;
                }
            }
        }
        if (whole || found == folds.size()) return;
        auto s = db.prepare("SELECT type, data FROM reg_values WHERE key = ? AND fold = ?");
        for (size_t i = 0; i < folds.size(); ++i) {
            if (got[i]) continue;
            s.bind(1, key).bind(2, folds[i]);
            if (s.step()) {
                out[i] = dword(s.blob(1));
                s.run();
            }
        }
    });
    return out;
}

// In the order subkey_at counts in. An unknown root, a missing key and a key without subkeys all
// give an empty list.
std::vector<std::u16string> subkeys(HKEY root, std::u16string_view path) {
    const Root* r = root_of(root);
    if (!r) return {};
    auto parts = text::split_path(path);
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

// Keys already there are kept, so seeding a path twice adds nothing. An unknown root throws here,
// where the reading calls answer with nothing.
void seed_key(HKEY root, std::u16string_view path) {
    const Root* r = root_of(root);
    if (!r) throw store::Error("registry: not a root key");
    auto parts = text::split_path(path);
    auto& db = store::Db::get();
    store::write([&] { walk(db, r->id, parts, true); });
}

void seed_value(HKEY root, std::u16string_view path, std::u16string_view name, DWORD type,
                std::span<const uint8_t> data) {
    const Root* r = root_of(root);
    if (!r) throw store::Error("registry: not a root key");
    auto parts = text::split_path(path);
    auto& db = store::Db::get();
    // Missing keys and the value go in with one write; a value already there is overwritten.
    store::write([&] {
        int64_t key = walk(db, r->id, parts, true);
        put_value(db, key, text::to8(name), type, data);
    });
}

}  // namespace nv::registry
