#include "faults.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "norvane/host.h"
#include "registry_store.h"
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
// one changed the faults. A call that meets no fault costs a look at the log's shared index;
// only when something was committed since is the store's data version asked (a transaction).
std::mutex g_mutex;
std::vector<Entry> g_cache;
int64_t g_version = -1;
std::optional<store::Db::Stamp> g_stamp;
bool g_dirty = true;
uint64_t g_cached_db = 0;  // the serial of the connection the cache was read from

// Strikes of counted faults met inside a read of many calls (a view of the unit), which writes
// nothing: counted here per fault and taken from the store once the view has ended. A view
// that was rolled back took nothing; the count of the connection's rollbacks tells.
std::map<int64_t, int64_t> g_view_taken;
int64_t g_view_rollbacks = 0;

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
    // A short root name stands for the full one.
    for (auto& root : registry::roots()) {
        std::string a = text::fold(root.abbr);
        if (out == a || out.rfind(a + "\\", 0) == 0) out = text::fold(root.name) + out.substr(a.size());
    }
    return out;
}

}  // namespace

const Kind* find_kind(std::string_view name) {
    for (auto& k : kKinds)
        if (k.name == name) return &k;
    return nullptr;
}

std::string target_problem(const Kind& kind, std::string_view target) {
    std::string t(target);
    std::string quoted = "'" + t + "'";
    if (t.empty()) return "the target is empty; give " + std::string(kind.target);
    switch (kind.form) {
        case TargetForm::Name:
            return "";
        case TargetForm::DeviceName:
            if (t.back() == ':') return "";
            return quoted + " is no device name; a device name ends in a colon, e.g. MIS1:";
        case TargetForm::Code: {
            char* end = nullptr;
            errno = 0;
            unsigned long long v = std::strtoull(t.c_str(), &end, 0);
            if (t[0] != '-' && t[0] != '+' && end && *end == 0 && errno == 0 && v <= 0xFFFFFFFFull) return "";
            return quoted + " is no 32-bit code; give " + std::string(kind.target);
        }
        case TargetForm::Decimal:
            if (t.find_first_not_of("0123456789") != std::string::npos || (t.size() > 1 && t[0] == '0'))
                return quoted + " is no whole number in decimal; give " + std::string(kind.target);
            if (t.size() > 10 || std::stoull(t) > kMaxDecimalTarget)
                return quoted + " is out of range; the target is a number from 0 to " +
                       std::to_string(kMaxDecimalTarget) + " (" + std::string(kind.target) + ")";
            return "";
        case TargetForm::RegistryPath: {
            std::string root = t.substr(0, t.find('\\'));
            if (registry::root_named(root)) return "";
            std::string names;
            for (auto& r : registry::roots()) names += std::string(names.empty() ? "" : ", ") + r.name + " (" + r.abbr + ")";
            return quoted + " starts from no root; a key path starts from " + names;
        }
        case TargetForm::ModuleExport: {
            auto bang = t.find('!');
            if (bang != std::string::npos && bang > 0 && bang + 1 < t.size()) return "";
            return quoted + " names no export; give " + std::string(kind.target);
        }
        case TargetForm::Word: {
            std::string_view words = kind.words;
            std::string f = text::fold(t);
            size_t pos = 0;
            while (pos < words.size()) {
                size_t end = words.find(' ', pos);
                if (end == std::string_view::npos) end = words.size();
                if (f == words.substr(pos, end - pos)) return "";
                pos = end + 1;
            }
            return quoted + " never matches; the targets of " + std::string(kind.name) + " are: " + std::string(words);
        }
    }
    return "";
}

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

std::optional<DWORD> strike(KindName kindName, std::string_view target, DWORD usual) {
    std::string_view kind = kindName.name;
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
    } catch (const store::Error& e) {
        // The registry's kinds fail a registry call: a damaged store is a damaged registry there.
        return store::last_error(e, kind.rfind("reg", 0) == 0 ? store::Use::Registry : store::Use::Other);
    } catch (const std::bad_alloc&) {
        throw;  // the call fails for want of memory, as it would anywhere else
    } catch (const std::exception&) {
        return ERROR_GEN_FAILURE;
    }
}

namespace {

// Brings the cached table up to the unit's (under both locks).
void refresh(store::Db& db) {
    // The stamp is read before the version: a commit between the two moves the stamp, so
    // the next call looks again.
    auto stamp = db.commit_stamp();
    // Commits of this connection alone since the last look change no fault it has not marked.
    if (!g_dirty && g_cached_db == db.serial() && stamp && g_stamp && stamp != g_stamp &&
        db.only_own_commits(*g_stamp, *stamp))
        g_stamp = stamp;
    if (g_dirty || g_cached_db != db.serial() || !stamp || stamp != g_stamp) {
        int64_t v = db.data_version();
        if (g_dirty || v != g_version || g_cached_db != db.serial()) {
            reload(db);
            g_version = v;
            g_cached_db = db.serial();
        }
        g_stamp = stamp;
    }
}

bool any_of_kind(std::string_view kind) {
    for (auto& e : g_cache)
        if (e.kind == kind) return true;
    return false;
}

std::optional<DWORD> strike_in(store::Db& db, std::string_view kind, std::string_view target,
                               DWORD usual) {
    std::lock_guard dblock(db.mutex);
    std::lock_guard lock(g_mutex);
    for (int attempt = 0; attempt < 2; ++attempt) {
        refresh(db);
        // The target's canonical form is made only when a fault of its kind is armed: most
        // calls meet none, and the form costs more than the look.
        if (!any_of_kind(kind)) return std::nullopt;
        std::string canon = canonical(kind, target);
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
        if (db.depth > 0 && !db.in_write) {
            if (g_view_rollbacks != db.rollbacks) g_view_taken.clear();
            g_view_rollbacks = db.rollbacks;
            int64_t& counted = g_view_taken[id];
            if (hit->remaining - counted <= 0) return std::nullopt;
            if (counted++ == 0)
                db.after_commit([id] {
                    int64_t n = 0;
                    {
                        std::lock_guard lock(g_mutex);
                        auto it = g_view_taken.find(id);
                        if (it == g_view_taken.end()) return;
                        n = it->second;
                        g_view_taken.erase(it);
                        g_dirty = true;
                    }
                    store::write([&] {
                        auto& d = store::Db::get();
                        d.prepare("UPDATE faults SET remaining = max(remaining - ?, 0) WHERE id = ? AND remaining > 0")
                            .bind(1, n)
                            .bind(2, id)
                            .run();
                        d.prepare("DELETE FROM faults WHERE remaining = 0").run();
                    });
                });
            return err;
        }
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

bool may_strike(KindName kindName) {
    store::Db* dbp;
    try {
        dbp = &store::Db::get();
    } catch (const store::Error&) {
        return false;  // no unit: strike() finds nothing either
    }
    try {
        std::lock_guard dblock(dbp->mutex);
        std::lock_guard lock(g_mutex);
        refresh(*dbp);
        return any_of_kind(kindName.name);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return true;  // strike() reads the store again and reports what fails there
    }
}

}  // namespace nv::faults

namespace nv {

std::vector<std::string> fault_kinds() {
    std::vector<std::string> out;
    for (auto& k : faults::kKinds) out.emplace_back(k.name);
    return out;
}

std::vector<FaultKind> fault_kind_table() {
    std::vector<FaultKind> out;
    for (auto& k : faults::kKinds)
        out.push_back({std::string(k.name), std::string(k.meets), std::string(k.target), k.usual});
    return out;
}

std::string fault_target_problem(const std::string& kind, const std::string& target) {
    const faults::Kind* k = faults::find_kind(kind);
    if (!k) {
        std::string names;
        for (auto& each : faults::kKinds) names += std::string(names.empty() ? "" : ", ") + std::string(each.name);
        return "unknown fault kind '" + kind + "' (kinds: " + names + ")";
    }
    return faults::target_problem(*k, target);
}

int64_t fault_add(const std::string& kind, const std::string& target, int64_t count,
                  uint32_t error) {
    if (auto problem = fault_target_problem(kind, target); !problem.empty())
        throw std::invalid_argument(problem);
    if (count == 0 || count < -1 || count > kFaultMaxStrikes)
        throw std::invalid_argument("count must be -1 (always) or from 1 to " + std::to_string(kFaultMaxStrikes));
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
