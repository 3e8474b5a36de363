// The registry as it lies in the store: the four roots, the walk down a key path, and the reads
// the unit's own services make straight from the store, without handles and without trace
// records (a service re-reading its settings is not an application call). The registry calls
// of the platform and the seeding of a new unit both go through here, so a key path is walked
// in one place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norvane/platform.h"
#include "norvane/registry_roots.h"
#include "store.h"

namespace nv::registry {

// The registry's own limits, as on Win32: a key name holds at most 255 characters, a value
// name at most 16,383, and keys nest at most 512 levels below a root. Names and depths beyond
// them are refused where they enter (create, set, import), so that everything stored can be
// read back, exported and deleted.
inline constexpr size_t kMaxKeyName = 255;
inline constexpr size_t kMaxValueName = 16383;
inline constexpr size_t kMaxKeyDepth = 512;
// A value holds at most 4 MiB of data (Win32's own limit is the available memory). One write
// holds the store's write lock while it goes through the store's log whole: the bound keeps
// every other process's wait for the lock short, and the log within its bound.
inline constexpr size_t kMaxValueBytes = 4 * 1024 * 1024;

// The four roots (Root, kRoots) are the unit's vocabulary: norvane/registry_roots.h.
inline const std::array<Root, 4>& roots() { return kRoots; }
// The root a handle names; null for any other handle.
const Root* root_of(HKEY h);
// The root a name gives, full or short, in any case; null when none.
const Root* root_named(std::string_view name);

// The store id of the key parts lead to from the key from, inside a transaction of the caller's;
// 0 when a part is missing. With create (inside a write), the missing keys are made and
// created tells whether any was.
int64_t walk(store::Db& db, int64_t from, const std::vector<std::u16string>& parts,
             bool create = false, bool* created = nullptr);
// Writes a value of a key, inside a write transaction of the caller's.
void put_value(store::Db& db, int64_t key, std::string_view name, DWORD type,
               std::span<const uint8_t> data);

// Where an enumeration by index stands on one handle: the index last answered and the order
// number of the entry at it (a value's seq, a sub-key's id). The next index is then one step
// along the key's order index instead of a count from the start. The position holds only while
// the order of the key cannot have moved under it: no entry deleted by this process, no
// transaction of it rolled back and no commit of another process since it was taken; new
// entries always go to the end, so they leave it standing.
struct Cursor {
    bool valid = false;
    uint32_t index = 0;
    int64_t at = 0;
    uint64_t db = 0;        // the connection it was taken on
    int64_t epoch = 0;      // order_epoch() then
    int64_t rollbacks = 0;  // the connection's rollbacks then
    int64_t version = 0;    // the store's data version then (moves with other processes' commits)
};
// Bumped whenever this process deletes values or keys, which shifts the indexes after them.
int64_t order_epoch();
void order_changed();
// Whether the position still holds on this connection (inside a transaction of the caller's).
bool cursor_holds(store::Db& db, const Cursor& c);
void cursor_set(store::Db& db, Cursor& c, uint32_t index, int64_t at);

struct Value {
    DWORD type = 0;
    std::vector<uint8_t> data;
};

// The rows behind the registry calls; each runs inside a transaction of the caller's.
// Whether the key with this id is still in the store (another process may have deleted it).
bool key_exists(store::Db& db, int64_t id);
// A value of a key, by its name in any case; nullopt when the key has none by that name.
std::optional<Value> value_of(store::Db& db, int64_t key, std::string_view name);
// Deletes a value of a key, by its name in any case; false when there was none (inside a write).
bool delete_value(store::Db& db, int64_t key, std::string_view name);
// Deletes the key and every key and value below it (inside a write).
void delete_tree(store::Db& db, int64_t id);
// The sub-key or value at index of a key's order, found from the cursor where it can be; the
// cursor is left on it. nullopt past the end.
struct SubKey {
    std::string name;
};
struct NamedValue {
    std::string name;
    Value value;
};
std::optional<SubKey> subkey_at(store::Db& db, Cursor& c, int64_t key, uint32_t index);
std::optional<NamedValue> value_at(store::Db& db, Cursor& c, int64_t key, uint32_t index);

std::optional<Value> read(HKEY root, std::u16string_view path, std::u16string_view name);
// A value's first four bytes as a number (fewer bytes are zero-extended); fallback when missing.
DWORD read_dword(HKEY root, std::u16string_view path, std::u16string_view name, DWORD fallback);
// Several DWORD values of one key, the key found once: fallback for each one missing.
std::vector<DWORD> read_dwords(HKEY root, std::u16string_view path, std::span<const char16_t* const> names,
                               DWORD fallback);
// Names of the sub-keys of a key, in the order they were made; empty when the key is missing.
std::vector<std::u16string> subkeys(HKEY root, std::u16string_view path);
// Makes the key root\path and the keys on the way, and writes a value under it; used when a
// unit is made (no handle, no trace record, no fault).
void seed_key(HKEY root, std::u16string_view path);
void seed_value(HKEY root, std::u16string_view path, std::u16string_view name, DWORD type,
                std::span<const uint8_t> data);

}  // namespace nv::registry
