// The unit's registry, kept in the store: keys under the four roots, names compared without
// regard to case and kept as written, values as their type and raw bytes exactly as written.
// A write is visible to every process when the call returns; RegFlushKey makes everything
// written so far durable with one sync, or none when nothing was written since the last. Access masks are recorded, not enforced.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "registry.h"

#include "faults.h"
#include "handles.h"
#include "norvane/platform.h"
#include "store.h"
#include "text.h"
#include "trace.h"

namespace {

using nv::handles::Kind;
using nv::store::Db;

using nv::registry::Cursor;

// Where the enumerations of one handle stand.
struct Cursors {
    Cursor values;
    Cursor keys;
};

// A key's path, kept as its own name under its parent's: the handles of a branch share the
// path they have in common, so a walk holding one handle per level holds each name once,
// however deep it goes.
struct PathNode {
    std::shared_ptr<PathNode> parent;
    std::string name;
    size_t depth = 0;  // names below the root
    int64_t id = 0;    // the key it names, where it was opened (0: a name passed through)
    // The parents that only this node held go with it one after the other, not one inside the
    // other, so a long path cannot exhaust the stack when it is let go.
    ~PathNode() {
        std::shared_ptr<PathNode> p = std::move(parent);
        while (p && p.use_count() == 1) p = std::move(p->parent);
    }
};

std::string full_path(const PathNode& node) {
    std::vector<const PathNode*> chain;
    size_t size = 0;
    for (auto* n = &node; n; n = n->parent.get()) {
        chain.push_back(n);
        size += n->name.size() + 1;
    }
    std::string out;
    out.reserve(size);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!out.empty()) out += '\\';
        out += (*it)->name;
    }
    return out;
}

std::shared_ptr<PathNode> root_node(const nv::registry::Root& root) {
    static const auto nodes = [] {
        std::vector<std::shared_ptr<PathNode>> v;
        for (auto& r : nv::registry::kRoots) v.push_back(std::make_shared<PathNode>(PathNode{nullptr, r.name, 0, r.id}));
        return v;
    }();
    return nodes[static_cast<size_t>(&root - nv::registry::kRoots.data())];
}

struct Key : nv::handles::Object {
    Key(int64_t id, std::shared_ptr<PathNode> node) : Object(Kind::Key), id(id), node(std::move(node)) {}
    std::string label() const override { return full_path(*node); }
    int64_t id;
    std::shared_ptr<PathNode> node;
    Cursors cursors;  // read and moved only under the store's lock
};

// The predefined roots have no object of their own; their enumerations stand here.
Cursors g_root_cursors[nv::registry::kRoots.size()];

struct Resolved {
    int64_t id = 0;
    std::shared_ptr<PathNode> node;  // its path, for faults and the handle table
    std::shared_ptr<Key> key;  // null for a root
    Cursors* cursors = nullptr;
    std::string path() const { return full_path(*node); }
};

bool resolve(HKEY h, Resolved& out) {
    if (auto* root = nv::registry::root_of(h)) {
        out.id = root->id;
        out.node = root_node(*root);
        out.cursors = &g_root_cursors[root - nv::registry::kRoots.data()];
        return true;
    }
    auto key = nv::handles::get_as<Key>(reinterpret_cast<uintptr_t>(h), Kind::Key);
    if (!key) return false;
    out.id = key->id;
    out.node = key->node;
    out.key = key;
    out.cursors = &key->cursors;
    return true;
}

// Whether the key id lies on the path of node already: a key that is found below itself. A unit's
// registry is a tree; only a damaged store (a key made its own parent or its descendant's
// child) has such a path, and a walk down it would never end.
bool on_path(const PathNode& node, int64_t id) {
    for (const PathNode* n = &node; n; n = n->parent.get())
        if (n->id == id) return true;
    return false;
}

// The path node of parts below a parent's.
std::shared_ptr<PathNode> below(std::shared_ptr<PathNode> node, const std::vector<std::u16string>& parts) {
    for (auto& p : parts) {
        size_t depth = node->depth + 1;
        node = std::make_shared<PathNode>(PathNode{std::move(node), nv::text::to8(p), depth});
    }
    return node;
}

// The entry at index of a key's order: the one after the cursor's when the index follows it
// (one index step), the cursor's own again when it repeats it, else counted from the start.
// next_sql and same_sql take (key, order number), count_sql takes (key, offset); each selects
// the order number first. Leaves the statement on its row, the cursor on it; false past the end.
bool step_to(Db& db, Cursor& c, int64_t key, DWORD index, nv::store::Stmt& next, nv::store::Stmt& same,
             nv::store::Stmt& count, nv::store::Stmt*& row) {
    bool holds = nv::registry::cursor_holds(db, c);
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
        c.valid = false;
        return false;
    }
    nv::registry::cursor_set(db, c, index, row->i64(0));
    return true;
}

std::string key_arg(HKEY h) {
    if (auto* root = nv::registry::root_of(h)) return root->name;
    return nv::text::ptr(h);
}

std::vector<std::u16string> split(const WCHAR* sub) { return nv::registry::split(nv::text::wz(sub)); }

bool key_exists(Db& db, int64_t id) {
    auto s = db.prepare("SELECT 1 FROM reg_keys WHERE id = ?");
    s.bind(1, id);
    return s.step();
}

LONG finish(LONG rc) { return rc; }

HKEY new_key_handle(int64_t id, std::shared_ptr<PathNode> node) {
    return reinterpret_cast<HKEY>(nv::handles::insert(std::make_shared<Key>(id, std::move(node))));
}

std::string value_name(LPCWSTR name) { return nv::text::to8(nv::text::wz(name)); }

// The key and every key below it, gathered level by level rather than by recursion, so that
// no depth of tree can exhaust the stack.
// A key met twice is a damaged store (a key below itself): nothing is deleted.
void delete_tree(Db& db, int64_t id) {
    std::vector<int64_t> all{id};
    std::unordered_set<int64_t> seen{id};
    for (size_t next = 0; next < all.size(); ++next) {
        auto s = db.prepare("SELECT id FROM reg_keys WHERE parent = ?");
        s.bind(1, all[next]);
        while (s.step()) {
            if (!seen.insert(s.i64(0)).second)
                throw nv::store::Error("the registry is damaged: a key lies below itself",
                                       nv::store::Cause::Corrupt);
            all.push_back(s.i64(0));
        }
    }
    for (auto k : all) {
        db.prepare("DELETE FROM reg_values WHERE key = ?").bind(1, k).run();
        db.prepare("DELETE FROM reg_keys WHERE id = ?").bind(1, k).run();
    }
}

// Runs a registry operation. A failure's code is also left as the thread's last-error value;
// a success leaves the value as it was, so an export that closes its key after a failed call
// still reports the failing call's error.
template <class F>
LONG guarded(F&& f) {
    LONG rc;
    try {
        rc = f();
    } catch (const nv::store::Error& e) {
        rc = static_cast<LONG>(nv::store::last_error(e, nv::store::Use::Registry));
    }
    if (rc != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(rc));
    return rc;
}

}  // namespace

extern "C" {

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
    DWORD disposition = 0;
    LONG rc = guarded([&]() -> LONG {
        if (!phkResult) return ERROR_INVALID_PARAMETER;
        Resolved parent;
        if (!resolve(hKey, parent)) return ERROR_INVALID_HANDLE;
        auto parts = split(lpSubKey);
        for (auto& p : parts)
            if (p.size() > nv::registry::kMaxKeyName) return ERROR_INVALID_PARAMETER;
        // The open key's own depth is the number of names in its path below the root.
        if (parent.node->depth + parts.size() > nv::registry::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
        auto node = below(parent.node, parts);
        std::string path = full_path(*node);
        if (auto err = nv::faults::strike("regkey", path)) return static_cast<LONG>(*err);
        auto& db = Db::get();
        int64_t id = nv::store::write([&]() -> int64_t {
            if (!key_exists(db, parent.id)) return 0;
            bool created = false;
            int64_t id = nv::registry::walk(db, parent.id, parts, true, &created);
            disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
            return id;
        });
        if (!id) return ERROR_KEY_DELETED;
        *phkResult = new_key_handle(id, node);
        if (lpdwDisposition) *lpdwDisposition = disposition;
        return ERROR_SUCCESS;
    });
    if (nv::trace::enabled())
        nv::trace::record("RegCreateKeyExW",
                          key_arg(hKey) + ", " + nv::text::quote(nv::text::wz(lpSubKey)) + ", " +
                              std::to_string(Reserved) + ", " + nv::text::ptr(lpClass) + ", " +
                              std::to_string(dwOptions) + ", " + nv::text::hex32(samDesired) +
                              ", " + nv::text::ptr(lpSecurityAttributes) + ", " +
                              (rc == 0 ? key_arg(*phkResult) : std::string("-")) + ", " +
                              (lpdwDisposition && rc == 0 ? std::to_string(disposition)
                                                          : nv::text::ptr(lpdwDisposition)),
                          std::to_string(rc));
    return finish(rc);
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult) {
    LONG rc = guarded([&]() -> LONG {
        if (!phkResult) return ERROR_INVALID_PARAMETER;
        Resolved parent;
        if (!resolve(hKey, parent)) return ERROR_INVALID_HANDLE;
        auto parts = split(lpSubKey);
        auto node = below(parent.node, parts);
        if (auto err = nv::faults::strike("regkey", full_path(*node))) return static_cast<LONG>(*err);
        auto& db = Db::get();
        int64_t id = nv::store::read([&]() -> int64_t {
            if (!key_exists(db, parent.id)) return 0;
            return nv::registry::walk(db, parent.id, parts);
        });
        if (!id) return ERROR_FILE_NOT_FOUND;
        if (node->parent && on_path(*node->parent, id)) return ERROR_REGISTRY_CORRUPT;
        node->id = id;
        *phkResult = new_key_handle(id, node);
        return ERROR_SUCCESS;
    });
    if (nv::trace::enabled())
        nv::trace::record("RegOpenKeyExW",
                          key_arg(hKey) + ", " + nv::text::quote(nv::text::wz(lpSubKey)) + ", " +
                              std::to_string(ulOptions) + ", " + nv::text::hex32(samDesired) +
                              ", " + (rc == 0 ? key_arg(*phkResult) : std::string("-")),
                          std::to_string(rc));
    return finish(rc);
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
    DWORD given = lpcbData ? *lpcbData : 0;
    DWORD type = 0, size = 0;
    LONG rc = guarded([&]() -> LONG {
        Resolved key;
        if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
        if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
        auto& db = Db::get();
        return nv::store::read([&]() -> LONG {
            auto s = db.prepare("SELECT type, data FROM reg_values WHERE key = ? AND fold = ?");
            s.bind(1, key.id).bind(2, nv::text::fold(value_name(lpValueName)));
            if (!s.step()) return ERROR_FILE_NOT_FOUND;
            type = static_cast<DWORD>(s.i64(0));
            auto blob = s.blob(1);
            size = static_cast<DWORD>(blob.size());
            if (lpType) *lpType = type;
            if (lpData) {
                if (given < size) {
                    *lpcbData = size;
                    return ERROR_MORE_DATA;
                }
                if (size) std::memcpy(lpData, blob.data(), size);
                // A text stored without its terminator is given one after its bytes when the
                // buffer has room for it, as Win32 does; the size reported stays the stored one.
                bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
                if (text && size >= sizeof(WCHAR) && size + sizeof(WCHAR) <= given &&
                    (lpData[size - 2] || lpData[size - 1])) {
                    lpData[size] = 0;
                    lpData[size + 1] = 0;
                }
            }
            if (lpcbData) *lpcbData = size;
            return ERROR_SUCCESS;
        });
    });
    if (nv::trace::enabled())
        nv::trace::record("RegQueryValueExW",
                          key_arg(hKey) + ", " + nv::text::quote(nv::text::wz(lpValueName)) +
                              ", " + nv::text::ptr(lpReserved) + ", " +
                              (lpType && rc == 0 ? std::to_string(type) : nv::text::ptr(lpType)) +
                              ", " +
                              (lpData && rc == 0 ? nv::text::bytes(lpData, size)
                                                 : nv::text::ptr(lpData)) +
                              ", " + (lpcbData ? std::to_string(given) : std::string("null")),
                          std::to_string(rc) + (lpcbData && (rc == 0 || rc == ERROR_MORE_DATA)
                                                    ? " (size " + std::to_string(size) + ")"
                                                    : ""));
    return finish(rc);
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE* lpData, DWORD cbData) {
    LONG rc = guarded([&]() -> LONG {
        Resolved key;
        if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
        if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
        if (cbData > nv::registry::kMaxValueBytes) return ERROR_INVALID_PARAMETER;
        if (lpValueName && nv::text::wz(lpValueName).size() > nv::registry::kMaxValueName)
            return ERROR_INVALID_PARAMETER;
        std::string name = value_name(lpValueName);
        if (auto err = nv::faults::strike("regvalue", key.path() + "\\" + name)) return static_cast<LONG>(*err);
        auto& db = Db::get();
        return nv::store::write([&]() -> LONG {
            if (!key_exists(db, key.id)) return ERROR_KEY_DELETED;
            nv::registry::put_value(db, key.id, name, dwType, {lpData, lpData ? cbData : 0});
            return ERROR_SUCCESS;
        });
    });
    if (nv::trace::enabled())
        nv::trace::record("RegSetValueExW",
                          key_arg(hKey) + ", " + nv::text::quote(nv::text::wz(lpValueName)) +
                              ", " + std::to_string(Reserved) + ", " + std::to_string(dwType) +
                              ", " + nv::text::bytes(lpData, cbData) + ", " +
                              std::to_string(cbData),
                          std::to_string(rc));
    return finish(rc);
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcName, LPDWORD lpReserved,
                   LPWSTR lpClass, LPDWORD lpcClass, PFILETIME lpftLastWriteTime) {
    std::string found;
    LONG rc = guarded([&]() -> LONG {
        Resolved key;
        if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
        if (!lpName || !lpcName) return ERROR_INVALID_PARAMETER;
        auto& db = Db::get();
        bool any = nv::store::read([&] {
            auto next = db.prepare(
                "SELECT id, name FROM reg_keys WHERE parent = ? AND id > ? ORDER BY id LIMIT 1");
            auto same = db.prepare("SELECT id, name FROM reg_keys WHERE parent = ? AND id = ?");
            auto count = db.prepare(
                "SELECT id, name FROM reg_keys WHERE parent = ? ORDER BY id LIMIT 1 OFFSET ?");
            nv::store::Stmt* row = nullptr;
            if (!step_to(db, key.cursors->keys, key.id, dwIndex, next, same, count, row)) return false;
            found = row->text(1);
            return true;
        });
        if (!any) return ERROR_NO_MORE_ITEMS;
        auto name = nv::text::to16(found);
        if (name.size() + 1 > *lpcName) return ERROR_MORE_DATA;
        std::memcpy(lpName, name.data(), name.size() * sizeof(WCHAR));
        lpName[name.size()] = 0;
        *lpcName = static_cast<DWORD>(name.size());
        if (lpClass && lpcClass && *lpcClass) lpClass[0] = 0;
        if (lpcClass) *lpcClass = 0;
        if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
    if (nv::trace::enabled())
        nv::trace::record("RegEnumKeyExW",
                          key_arg(hKey) + ", " + std::to_string(dwIndex) + ", " +
                              (rc == 0 ? nv::text::quote8(found) : nv::text::ptr(lpName)),
                          std::to_string(rc));
    return finish(rc);
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    std::string found;
    LONG rc = guarded([&]() -> LONG {
        Resolved key;
        if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
        if (!lpValueName || !lpcValueName) return ERROR_INVALID_PARAMETER;
        if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
        auto& db = Db::get();
        return nv::store::read([&]() -> LONG {
            auto next = db.prepare(
                "SELECT seq, name, type, data FROM reg_values WHERE key = ? AND seq > ? ORDER BY seq LIMIT 1");
            auto same = db.prepare("SELECT seq, name, type, data FROM reg_values WHERE key = ? AND seq = ?");
            auto count = db.prepare(
                "SELECT seq, name, type, data FROM reg_values WHERE key = ? ORDER BY seq LIMIT 1 OFFSET ?");
            nv::store::Stmt* row = nullptr;
            if (!step_to(db, key.cursors->values, key.id, dwIndex, next, same, count, row))
                return ERROR_NO_MORE_ITEMS;
            auto& s = *row;
            found = s.text(1);
            auto name = nv::text::to16(found);
            auto data = s.blob(3);
            if (name.size() + 1 > *lpcValueName) return ERROR_MORE_DATA;
            if (lpData && *lpcbData < data.size()) {
                *lpcbData = static_cast<DWORD>(data.size());
                return ERROR_MORE_DATA;
            }
            std::memcpy(lpValueName, name.data(), name.size() * sizeof(WCHAR));
            lpValueName[name.size()] = 0;
            *lpcValueName = static_cast<DWORD>(name.size());
            if (lpType) *lpType = static_cast<DWORD>(s.i64(2));
            if (lpData && !data.empty()) std::memcpy(lpData, data.data(), data.size());
            if (lpcbData) *lpcbData = static_cast<DWORD>(data.size());
            return ERROR_SUCCESS;
        });
    });
    if (nv::trace::enabled())
        nv::trace::record("RegEnumValueW",
                          key_arg(hKey) + ", " + std::to_string(dwIndex) + ", " +
                              (rc == 0 ? nv::text::quote8(found) : nv::text::ptr(lpValueName)),
                          std::to_string(rc));
    return finish(rc);
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    LONG rc = guarded([&]() -> LONG {
        Resolved parent;
        if (!resolve(hKey, parent)) return ERROR_INVALID_HANDLE;
        auto parts = split(lpSubKey);
        if (parts.empty()) return ERROR_INVALID_PARAMETER;  // a root is never deleted this way
        auto& db = Db::get();
        return nv::store::write([&]() -> LONG {
            int64_t cur = nv::registry::walk(db, parent.id, parts);
            if (!cur) return ERROR_FILE_NOT_FOUND;
            delete_tree(db, cur);
            nv::registry::order_changed();
            return ERROR_SUCCESS;
        });
    });
    nv::trace::record("RegDeleteKeyW", key_arg(hKey) + ", " + nv::text::quote(nv::text::wz(lpSubKey)),
                      std::to_string(rc));
    return finish(rc);
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    LONG rc = guarded([&]() -> LONG {
        Resolved key;
        if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
        auto& db = Db::get();
        return nv::store::write([&]() -> LONG {
            db.prepare("DELETE FROM reg_values WHERE key = ? AND fold = ?")
                .bind(1, key.id)
                .bind(2, nv::text::fold(value_name(lpValueName)))
                .run();
            if (!db.changes()) return ERROR_FILE_NOT_FOUND;
            nv::registry::order_changed();
            return ERROR_SUCCESS;
        });
    });
    nv::trace::record("RegDeleteValueW",
                      key_arg(hKey) + ", " + nv::text::quote(nv::text::wz(lpValueName)),
                      std::to_string(rc));
    return finish(rc);
}

LONG RegCloseKey(HKEY hKey) {
    LONG rc = ERROR_SUCCESS;
    if (!nv::registry::root_of(hKey) &&
        !nv::handles::remove(reinterpret_cast<uintptr_t>(hKey), Kind::Key))
        rc = ERROR_INVALID_HANDLE;
    if (rc != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(rc));
    nv::trace::record("RegCloseKey", key_arg(hKey), std::to_string(rc));
    return finish(rc);
}

LONG RegFlushKey(HKEY hKey) {
    LONG rc = guarded([&]() -> LONG {
        Resolved key;
        if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
        nv::trace::record("RegFlushKey", key_arg(hKey), "0");
        // Everything committed so far is on storage when this returns; a flush with nothing
        // committed since the last one has nothing to sync.
        Db::get().sync();
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) nv::trace::record("RegFlushKey", key_arg(hKey), std::to_string(rc));
    return finish(rc);
}

}  // extern "C"
