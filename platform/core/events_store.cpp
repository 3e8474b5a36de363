// Named events as the store keeps them: a service's own events exist from the moment the unit
// is made (the platform's event calls live above, in the Win32-named layer). Each process's
// references to an event are kept under the process's id and start time, so that what a
// process held when it was killed can be given back once it is found dead.
#include "events_store.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store.h"
#include "text.h"

namespace nv::events {

namespace {

// The start time of a process in clock ticks since boot (field 22 of its main thread's stat
// file, /proc/<pid>/task/<pid>/stat), or -1 when there is no such process. With the process id
// it names one process: an id the system gave to a new process after the old one died comes
// with another start time. The main thread's file, not /proc/<pid>/stat: an emulator running
// the process (qemu-user for the ARM build) answers a process's read of its own
// /proc/<pid>/stat with a file of its own making, whose start time is the emulator's, so the
// process would record a start time its peers never read for it and be taken for dead.
int64_t start_time(int64_t pid) {
    const std::string id = std::to_string(pid);
    std::ifstream in("/proc/" + id + "/task/" + id + "/stat");
    if (!in) return -1;
    std::string line;
    std::getline(in, line);
    auto close = line.rfind(')');  // the command name may hold blanks and parentheses
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    for (int n = 3; n <= 22 && rest >> field; ++n) {
        if (n != 22) continue;
        char* end = nullptr;
        long long v = std::strtoll(field.c_str(), &end, 10);
        return end && *end == 0 ? v : -1;
    }
    return -1;
}

bool have_proc() {
    static const bool have = start_time(::getpid()) >= 0;
    return have;
}

struct Owner {
    int64_t pid;
    int64_t start;
    int64_t ns = 0;  // the PID namespace the process id belongs to; 0: not known
};

// The PID namespace of this process (the inode of /proc/self/ns/pid), or 0 when it cannot be
// told. Process ids and start times name a process only inside their own namespace: a process
// in another one (a container sharing the unit) is never looked up here.
int64_t own_namespace() {
    struct stat st {};
    return ::stat("/proc/self/ns/pid", &st) == 0 ? static_cast<int64_t>(st.st_ino) : 0;
}

const Owner& self() {
    static const Owner me{::getpid(), have_proc() ? start_time(::getpid()) : 0, own_namespace()};
    return me;
}

bool alive(const Owner& o) {
    // An owner in another PID namespace cannot be looked up from here: it counts as living, and
    // is given back by a process of its own namespace once it is found dead there.
    if (o.ns && self().ns && o.ns != self().ns) return true;
    if (!have_proc()) return ::kill(static_cast<pid_t>(o.pid), 0) == 0 || errno == EPERM;
    return start_time(o.pid) == o.start;
}

// An event's count of open handles is the sum of the references living processes hold; an
// event no service owns goes when none is left.
void recount(store::Db& db, const std::string* fold) {
    if (fold) {
        db.prepare("UPDATE events SET opens = (SELECT COALESCE(SUM(refs), 0) FROM event_refs r"
                   " WHERE r.fold = events.fold) WHERE fold = ?")
            .bind(1, *fold)
            .run();
        db.prepare("DELETE FROM events WHERE fold = ? AND owned = 0 AND opens = 0").bind(1, *fold).run();
        return;
    }
    db.prepare("UPDATE events SET opens = (SELECT COALESCE(SUM(refs), 0) FROM event_refs r"
               " WHERE r.fold = events.fold)")
        .run();
    db.prepare("DELETE FROM events WHERE owned = 0 AND opens = 0").run();
}

}  // namespace

void ensure_owned(std::u16string_view name) {
    auto& db = store::Db::get();
    std::string n8 = text::to8(name);
    store::write([&] {
        db.prepare("INSERT INTO events(fold, name, manual, signalled, count, owned, opens)"
                   " VALUES(?, ?, 0, 0, 0, 1, 0) ON CONFLICT(fold) DO UPDATE SET owned = 1")
            .bind(1, text::fold(n8))
            .bind(2, n8)
            .run();
    });
}

void add_ref(const std::string& fold) {
    auto& db = store::Db::get();
    db.prepare("INSERT INTO event_refs(fold, pid, start, refs, ns) VALUES(?, ?, ?, 1, ?)"
               " ON CONFLICT(fold, pid, start) DO UPDATE SET refs = refs + 1")
        .bind(1, fold)
        .bind(2, self().pid)
        .bind(3, self().start)
        .bind(4, self().ns)
        .run();
    recount(db, &fold);
}

void drop_ref(const std::string& fold) {
    auto& db = store::Db::get();
    db.prepare("UPDATE event_refs SET refs = refs - 1 WHERE fold = ? AND pid = ? AND start = ?")
        .bind(1, fold)
        .bind(2, self().pid)
        .bind(3, self().start)
        .run();
    db.prepare("DELETE FROM event_refs WHERE refs <= 0").run();
    recount(db, &fold);
}

bool reclaim(const std::string* fold) {
    auto& db = store::Db::get();
    std::vector<Owner> owners;
    {
        auto s = db.prepare("SELECT DISTINCT pid, start, ns FROM event_refs");
        while (s.step()) owners.push_back({s.i64(0), s.i64(1), s.i64(2)});
    }
    bool any = false;
    for (auto& o : owners) {
        if ((o.pid == self().pid && o.start == self().start) || alive(o)) continue;
        db.prepare("DELETE FROM event_refs WHERE pid = ? AND start = ?").bind(1, o.pid).bind(2, o.start).run();
        any = true;
    }
    if (any || !fold)
        recount(db, nullptr);
    else
        recount(db, fold);
    return any;
}

std::optional<bool> manual_of(const std::string& fold) {
    auto s = store::Db::get().prepare("SELECT manual FROM events WHERE fold = ?");
    s.bind(1, fold);
    if (!s.step()) return std::nullopt;
    bool manual = s.i64(0) != 0;
    s.run();
    return manual;
}

void insert(const std::string& fold, const std::string& name, bool manual, bool signalled) {
    store::Db::get()
        .prepare("INSERT INTO events(fold, name, manual, signalled, count, owned, opens) VALUES(?, ?, ?, ?, 0, 0, 0)")
        .bind(1, fold)
        .bind(2, name)
        .bind(3, static_cast<int64_t>(manual))
        .bind(4, static_cast<int64_t>(signalled))
        .run();
}

void set_signalled(const std::string& fold, bool signalled) {
    auto& db = store::Db::get();
    if (signalled)
        db.prepare("UPDATE events SET signalled = 1, count = count + 1 WHERE fold = ?").bind(1, fold).run();
    else
        db.prepare("UPDATE events SET signalled = 0 WHERE fold = ?").bind(1, fold).run();
}

bool take(const std::string& fold, bool manual) {
    auto& db = store::Db::get();
    auto s = db.prepare("SELECT signalled FROM events WHERE fold = ?");
    s.bind(1, fold);
    bool on = s.step() && s.i64(0) != 0;
    s.run();
    if (on && !manual) set_signalled(fold, false);
    return on;
}

std::vector<Row> all() {
    std::vector<Row> rows;
    auto q = store::Db::get().prepare("SELECT name, signalled, count, owned FROM events ORDER BY name");
    while (q.step()) rows.push_back(Row{q.text(0), q.i64(1) != 0, q.i64(2), q.i64(3) != 0});
    return rows;
}

}  // namespace nv::events
