// The unit's registry, kept in the store: keys under the four roots, names compared without
// regard to case and kept as written, values as their type and raw bytes exactly as written.
// A write is visible to every process when the call returns; RegFlushKey makes everything
// written so far durable with one sync, or none when nothing was written since the last. Access masks are recorded, not enforced.
#include <algorithm>
#include <cstring>
#include <vector>

#include "registry_store.h"

#include "boundary.h"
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

// A key as the trace shows it: a root by its name, any other key by its handle.
nv::trace::Items& key_arg(nv::trace::Items& args, HKEY h) {
    if (auto* root = nv::registry::root_of(h)) return args.text(root->name);
    return args.ptr(h);
}

std::vector<std::u16string> split(const WCHAR* sub) { return nv::text::split_path(nv::text::wz(sub)); }

HKEY new_key_handle(int64_t id, std::shared_ptr<PathNode> node) {
    return reinterpret_cast<HKEY>(nv::handles::insert(std::make_shared<Key>(id, std::move(node))));
}

std::string value_name(LPCWSTR name) { return nv::text::to8(nv::text::wz(name)); }

// Runs a registry operation through the platform's one door. A failure's code is also left as
// the thread's last-error value; a success leaves the value as it was, so an export that closes
// its key after a failed call still reports the failing call's error.
constexpr nv::boundary::Rules kRegistryRules{nv::store::Use::Registry};

template <class Body, class Trace>
LONG guarded(Body&& body, Trace&& trace) noexcept {
    return nv::boundary::call(
        kRegistryRules,
        [&]() -> LONG {
            LONG rc = body();
            if (rc != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(rc));
            return rc;
        },
        [](DWORD code) noexcept {
            SetLastError(code);
            return static_cast<LONG>(code);
        },
        trace);
}

}  // namespace

extern "C" {

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition) {
    DWORD disposition = 0;
    return guarded(
        [&]() -> LONG {
            if (!phkResult) return ERROR_INVALID_PARAMETER;
            Resolved parent;
            if (!resolve(hKey, parent)) return ERROR_INVALID_HANDLE;
            auto parts = split(lpSubKey);
            for (auto& p : parts)
                if (p.size() > nv::registry::kMaxKeyName) return ERROR_INVALID_PARAMETER;
            // The open key's own depth is the number of names in its path below the root.
            if (parent.node->depth + parts.size() > nv::registry::kMaxKeyDepth)
                return ERROR_INVALID_PARAMETER;
            auto node = below(parent.node, parts);
            if (auto err = nv::faults::strike("regkey", [&] { return full_path(*node); }))
                return static_cast<LONG>(*err);
            auto& db = Db::get();
            int64_t id = nv::store::write([&]() -> int64_t {
                if (!nv::registry::key_exists(db, parent.id)) return 0;
                bool created = false;
                int64_t id = nv::registry::walk(db, parent.id, parts, true, &created);
                disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
                return id;
            });
            if (!id) return ERROR_KEY_DELETED;
            *phkResult = new_key_handle(id, node);
            if (lpdwDisposition) *lpdwDisposition = disposition;
            return ERROR_SUCCESS;
        },
        [&](LONG rc) {
            nv::trace::Args args;
            key_arg(args, hKey)
                .quote(lpSubKey)
                .num(Reserved)
                .ptr(lpClass)
                .num(dwOptions)
                .hex32(samDesired)
                .ptr(lpSecurityAttributes);
            if (rc == 0) key_arg(args, *phkResult);
            else args.text("-");
            if (lpdwDisposition && rc == 0) args.num(disposition);
            else args.ptr(lpdwDisposition);
            nv::trace::record("RegCreateKeyExW", args, nv::trace::Result().num(rc));
        });
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    return guarded(
        [&]() -> LONG {
            if (!phkResult) return ERROR_INVALID_PARAMETER;
            Resolved parent;
            if (!resolve(hKey, parent)) return ERROR_INVALID_HANDLE;
            auto parts = split(lpSubKey);
            auto node = below(parent.node, parts);
            if (auto err = nv::faults::strike("regkey", [&] { return full_path(*node); }))
                return static_cast<LONG>(*err);
            auto& db = Db::get();
            int64_t id = nv::store::read([&]() -> int64_t {
                if (!nv::registry::key_exists(db, parent.id)) return 0;
                return nv::registry::walk(db, parent.id, parts);
            });
            if (!id) return ERROR_FILE_NOT_FOUND;
            if (node->parent && on_path(*node->parent, id)) return ERROR_REGISTRY_CORRUPT;
            node->id = id;
            *phkResult = new_key_handle(id, node);
            return ERROR_SUCCESS;
        },
        [&](LONG rc) {
            nv::trace::Args args;
            key_arg(args, hKey).quote(lpSubKey).num(ulOptions).hex32(samDesired);
            if (rc == 0) key_arg(args, *phkResult);
            else args.text("-");
            nv::trace::record("RegOpenKeyExW", args, nv::trace::Result().num(rc));
        });
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
    DWORD given = lpcbData ? *lpcbData : 0;
    DWORD type = 0, size = 0;
    return guarded(
        [&]() -> LONG {
            Resolved key;
            if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
            if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
            auto& db = Db::get();
            return nv::store::read([&]() -> LONG {
                auto value = nv::registry::value_of(db, key.id, value_name(lpValueName));
                if (!value) return ERROR_FILE_NOT_FOUND;
                type = value->type;
                const auto& blob = value->data;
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
        },
        [&](LONG rc) {
            nv::trace::Args args;
            key_arg(args, hKey).quote(lpValueName).ptr(lpReserved);
            if (lpType && rc == 0) args.num(type);
            else args.ptr(lpType);
            if (lpData && rc == 0) args.bytes(lpData, size);
            else args.ptr(lpData);
            if (lpcbData) args.num(given);
            else args.text("null");
            nv::trace::Result result;
            result.num(rc);
            if (lpcbData && (rc == 0 || rc == ERROR_MORE_DATA)) result.sized(size);
            nv::trace::record("RegQueryValueExW", args, result);
        });
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
    return guarded(
        [&]() -> LONG {
            Resolved key;
            if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
            if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
            if (cbData > nv::registry::kMaxValueBytes) return ERROR_INVALID_PARAMETER;
            if (lpValueName && nv::text::wz(lpValueName).size() > nv::registry::kMaxValueName)
                return ERROR_INVALID_PARAMETER;
            std::string name = value_name(lpValueName);
            if (auto err = nv::faults::strike("regvalue", [&] { return key.path() + "\\" + name; }))
                return static_cast<LONG>(*err);
            auto& db = Db::get();
            return nv::store::write([&]() -> LONG {
                if (!nv::registry::key_exists(db, key.id)) return ERROR_KEY_DELETED;
                nv::registry::put_value(db, key.id, name, dwType, {lpData, lpData ? cbData : 0});
                return ERROR_SUCCESS;
            });
        },
        [&](LONG rc) {
            nv::trace::Args args;
            key_arg(args, hKey).quote(lpValueName).num(Reserved).num(dwType).bytes(lpData, cbData).num(cbData);
            nv::trace::record("RegSetValueExW", args, nv::trace::Result().num(rc));
        });
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcName, LPDWORD lpReserved,
                   LPWSTR lpClass, LPDWORD lpcClass, PFILETIME lpftLastWriteTime) {
    std::string found;
    return guarded(
        [&]() -> LONG {
            Resolved key;
            if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
            if (!lpName || !lpcName) return ERROR_INVALID_PARAMETER;
            auto& db = Db::get();
            bool any = nv::store::read([&] {
                auto sub = nv::registry::subkey_at(db, key.cursors->keys, key.id, dwIndex);
                if (!sub) return false;
                found = std::move(sub->name);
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
        },
        [&](LONG rc) {
            nv::trace::Args args;
            key_arg(args, hKey).num(dwIndex);
            if (rc == 0) args.quote8(found);
            else args.ptr(lpName);
            nv::trace::record("RegEnumKeyExW", args, nv::trace::Result().num(rc));
        });
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    std::string found;
    return guarded(
        [&]() -> LONG {
            Resolved key;
            if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
            if (!lpValueName || !lpcValueName) return ERROR_INVALID_PARAMETER;
            if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
            auto& db = Db::get();
            return nv::store::read([&]() -> LONG {
                auto entry = nv::registry::value_at(db, key.cursors->values, key.id, dwIndex);
                if (!entry) return ERROR_NO_MORE_ITEMS;
                found = entry->name;
                auto name = nv::text::to16(found);
                const auto& data = entry->value.data;
                if (name.size() + 1 > *lpcValueName) return ERROR_MORE_DATA;
                if (lpData && *lpcbData < data.size()) {
                    *lpcbData = static_cast<DWORD>(data.size());
                    return ERROR_MORE_DATA;
                }
                std::memcpy(lpValueName, name.data(), name.size() * sizeof(WCHAR));
                lpValueName[name.size()] = 0;
                *lpcValueName = static_cast<DWORD>(name.size());
                if (lpType) *lpType = entry->value.type;
                if (lpData && !data.empty()) std::memcpy(lpData, data.data(), data.size());
                if (lpcbData) *lpcbData = static_cast<DWORD>(data.size());
                return ERROR_SUCCESS;
            });
        },
        [&](LONG rc) {
            nv::trace::Args args;
            key_arg(args, hKey).num(dwIndex);
            if (rc == 0) args.quote8(found);
            else args.ptr(lpValueName);
            nv::trace::record("RegEnumValueW", args, nv::trace::Result().num(rc));
        });
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    return guarded(
        [&]() -> LONG {
            Resolved parent;
            if (!resolve(hKey, parent)) return ERROR_INVALID_HANDLE;
            auto parts = split(lpSubKey);
            if (parts.empty()) return ERROR_INVALID_PARAMETER;  // a root is never deleted this way
            auto& db = Db::get();
            return nv::store::write([&]() -> LONG {
                int64_t cur = nv::registry::walk(db, parent.id, parts);
                if (!cur) return ERROR_FILE_NOT_FOUND;
                nv::registry::delete_tree(db, cur);
                nv::registry::order_changed();
                return ERROR_SUCCESS;
            });
        },
        [&](LONG rc) {
            nv::trace::Args args;
            key_arg(args, hKey).quote(lpSubKey);
            nv::trace::record("RegDeleteKeyW", args, nv::trace::Result().num(rc));
        });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    return guarded(
        [&]() -> LONG {
            Resolved key;
            if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
            auto& db = Db::get();
            return nv::store::write([&]() -> LONG {
                if (!nv::registry::delete_value(db, key.id, value_name(lpValueName))) return ERROR_FILE_NOT_FOUND;
                nv::registry::order_changed();
                return ERROR_SUCCESS;
            });
        },
        [&](LONG rc) {
            nv::trace::Args args;
            key_arg(args, hKey).quote(lpValueName);
            nv::trace::record("RegDeleteValueW", args, nv::trace::Result().num(rc));
        });
}

LONG RegCloseKey(HKEY hKey) {
    return guarded(
        [&]() -> LONG {
            if (!nv::registry::root_of(hKey) &&
                !nv::handles::remove(reinterpret_cast<uintptr_t>(hKey), Kind::Key))
                return ERROR_INVALID_HANDLE;
            return ERROR_SUCCESS;
        },
        [&](LONG rc) {
            nv::trace::Args args;
            key_arg(args, hKey);
            nv::trace::record("RegCloseKey", args, nv::trace::Result().num(rc));
        });
}

LONG RegFlushKey(HKEY hKey) {
    return guarded(
        [&]() -> LONG {
            Resolved key;
            if (!resolve(hKey, key)) return ERROR_INVALID_HANDLE;
            if (nv::trace::enabled()) {
                nv::trace::Args args;
                key_arg(args, hKey);
                nv::trace::record("RegFlushKey", args, nv::trace::Result().num(ERROR_SUCCESS));
            }
            // Everything committed so far is on storage when this returns; a flush with nothing
            // committed since the last one has nothing to sync.
            Db::get().sync();
            return ERROR_SUCCESS;
        },
        [&](LONG rc) {
            if (rc != ERROR_SUCCESS) {
                nv::trace::Args args;
                key_arg(args, hKey);
                nv::trace::record("RegFlushKey", args, nv::trace::Result().num(rc));
            }
        });
}

}  // extern "C"
