#include "faults.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "norvane/host.h"
#include "store.h"
#include "text.h"

namespace nv::faults {

namespace {

struct Entry {
    int64_t id;
    std::string kind;
    std::string target;
    int64_t remaining;
    DWORD error;
};

// The table is read once and again only when another process has changed the unit or this
// one changed the faults, so a call that meets no fault costs one version check.
std::mutex g_mutex;
std::vector<Entry> g_cache;
int64_t g_version = -1;
bool g_dirty = true;
const store::Db* g_cached_db = nullptr;

const std::vector<std::string> kKinds = {
    "driver",  // a stream driver is absent (target: device name, "MIS1:")
    "ioctl",   // a driver request code fails (target: code)
    "oem",     // an OEM layer code fails (target: code)
    "regkey",  // a registry key cannot be opened or created (target: its full path)
    "regvalue", // a registry value cannot be written (target: its key's full path, a backslash
                // and the value's name; the key's path alone for its default value)
    "module",  // a module cannot be loaded (target: its file name)
    "export",  // an export is missing (target: "module!name")
    "event",   // a named event cannot be created or opened (target: its name)
    "power",   // the power manager refuses a system power state (target: the state, "reboot")
    "version", // a module's version information cannot be sized (target: its file name)
    "alloc",   // LocalAlloc cannot have a block (target: the size in bytes)
    "window",  // a window is absent (target: its class, "HHTaskBar")
    "display", // the display driver refuses a mode (target: the orientation, "1")
    "adapters",  // GetAdaptersInfo: "overflow" answers 111 whatever the size, "fail" fails
    "bluetooth", // BthReadLocalAddr fails (target: "address")
    "file",    // a file of the unit cannot be moved (target: its unit path, "windows\\norvane.dll")
};

void reload(store::Db& db) {
    g_cache.clear();
    auto s = db.prepare("SELECT id, kind, target, remaining, error FROM faults ORDER BY id");
    while (s.step())
        g_cache.push_back({s.i64(0), s.text(1), s.text(2), s.i64(3), static_cast<DWORD>(s.i64(4))});
    g_dirty = false;
}

std::string fold_path(std::string_view t) {
    std::string p = text::fold(t);
    std::string out;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '\\' && (out.empty() || out.back() == '\\')) continue;
        out.push_back(p[i]);
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    auto swap_root = [&](const char* abbr, const char* full) {
        std::string a = abbr;
        if (out == a || out.rfind(a + "\\", 0) == 0) out = full + out.substr(a.size());
    };
    swap_root("hklm", "hkey_local_machine");
    swap_root("hkcu", "hkey_current_user");
    swap_root("hkcr", "hkey_classes_root");
    swap_root("hku", "hkey_users");
    return out;
}

}  // namespace

std::string canonical(std::string_view kind, std::string_view target) {
    if (kind == "ioctl" || kind == "oem") {
        std::string t(target);
        char* end = nullptr;
        unsigned long long v = std::strtoull(t.c_str(), &end, 0);
        if (!t.empty() && end && *end == 0 && v <= 0xFFFFFFFFull)
            return text::hex32(static_cast<uint32_t>(v));
        return text::fold(target);
    }
    if (kind == "regkey" || kind == "regvalue") return fold_path(target);
    if (kind == "file") {
        // A unit path: from the root, with or without its leading backslash.
        std::string out;
        for (char c : text::fold(target))
            if (c != '\\' || (!out.empty() && out.back() != '\\')) out.push_back(c);
        while (!out.empty() && out.back() == '\\') out.pop_back();
        return out;
    }
    return text::fold(target);
}

namespace {
std::optional<DWORD> strike_in(store::Db& db, std::string_view kind, std::string_view target,
                               DWORD usual);
}  // namespace

std::optional<DWORD> strike(std::string_view kind, std::string_view target, DWORD usual) {
    store::Db* dbp;
    try {
        dbp = &store::Db::get();
    } catch (const store::Error&) {
        return std::nullopt;
    }
    // A store that opened but cannot be read (a table dropped by another program, damaged
    // pages) fails the call that asked, as every other use of the store does; nothing is
    // thrown through the platform call.
    try {
        return strike_in(*dbp, kind, target, usual);
    } catch (const store::Error&) {
        return ERROR_NOT_READY;
    } catch (const std::exception&) {
        return ERROR_GEN_FAILURE;
    }
}

namespace {

std::optional<DWORD> strike_in(store::Db& db, std::string_view kind, std::string_view target,
                               DWORD usual) {
    std::string canon = canonical(kind, target);
    std::lock_guard dblock(db.mutex);
    std::lock_guard lock(g_mutex);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int64_t v = db.data_version();
        if (g_dirty || v != g_version || g_cached_db != &db) {
            reload(db);
            g_version = v;
            g_cached_db = &db;
        }
        const Entry* hit = nullptr;
        for (auto& e : g_cache)
            if (e.kind == kind && e.target == canon) {
                hit = &e;
                break;
            }
        if (!hit) return std::nullopt;
        DWORD err = hit->error ? hit->error : usual;
        if (hit->remaining < 0) return err;
        int64_t id = hit->id;
        bool taken = store::write([&] {
            db.prepare("UPDATE faults SET remaining = remaining - 1 WHERE id = ? AND remaining > 0")
                .bind(1, id)
                .run();
            bool ok = db.changes() > 0;
            db.prepare("DELETE FROM faults WHERE remaining = 0").run();
            return ok;
        });
        g_dirty = true;
        if (taken) return err;
        // Another process took the last strike first: look again.
    }
    return std::nullopt;
}

}  // namespace

}  // namespace nv::faults

namespace nv {

std::vector<std::string> fault_kinds() { return faults::kKinds; }

int64_t fault_add(const std::string& kind, const std::string& target, int64_t count,
                  uint32_t error) {
    bool known = false;
    for (auto& k : faults::kKinds) known |= k == kind;
    if (!known) throw std::invalid_argument("unknown fault kind: " + kind);
    if (count == 0 || count < -1) throw std::invalid_argument("count must be -1 (always) or above 0");
    auto& db = store::Db::get();
    int64_t id = store::write([&] {
        db.prepare("INSERT INTO faults(kind, target, remaining, error) VALUES(?,?,?,?)")
            .bind(1, kind)
            .bind(2, faults::canonical(kind, target))
            .bind(3, count)
            .bind(4, static_cast<int64_t>(error))
            .run();
        return db.last_rowid();
    });
    std::lock_guard lock(faults::g_mutex);
    faults::g_dirty = true;
    return id;
}

std::vector<Fault> fault_list() {
    auto& db = store::Db::get();
    return store::read([&] {
        std::vector<Fault> out;
        auto s = db.prepare("SELECT id, kind, target, remaining, error FROM faults ORDER BY id");
        while (s.step())
            out.push_back({s.i64(0), s.text(1), s.text(2), s.i64(3), static_cast<uint32_t>(s.i64(4))});
        return out;
    });
}

void fault_clear(std::optional<int64_t> id) {
    auto& db = store::Db::get();
    store::write([&] {
        if (id)
            db.prepare("DELETE FROM faults WHERE id = ?").bind(1, *id).run();
        else
            db.prepare("DELETE FROM faults").run();
    });
    std::lock_guard lock(faults::g_mutex);
    faults::g_dirty = true;
}

}  // namespace nv
