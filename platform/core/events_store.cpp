// Named events live in a file of their own beside the unit's store (terminal.events): a fixed
// table that every process of the unit maps (MAP_SHARED) and changes in place, so that making,
// setting and closing an event costs no store transaction. A service's own events exist from
// the moment the unit is made (the platform's event calls live above, in the Win32-named layer).
//
// Layout: a page of head, then `events` entries (one per event: its folded and its given name,
// manual or auto reset, owned by a service or not, its state, its count of signals, its count
// of open references), then `refs` entries (one per process and event it holds: the process's
// id, start time and PID namespace as three 64-bit numbers in that order, the event's entry,
// the number of handles). Whatever changes which events exist or who holds them runs under an
// exclusive lock on the file (flock, given back by the kernel when a process dies, whatever it
// was doing) and, inside a process, a mutex (the lock of one open file does not exclude the
// process's own threads). Setting, resetting and taking the signal are single atomic changes
// of an entry that this process holds a reference to, so no other process can remove it
// meanwhile: they take no lock at all.
//
// Each process's references are kept under its id and start time, so that what a process held
// when it was killed can be given back once it is found dead. It is looked for only where it
// changes an answer: a name that only other processes hold and no service owns, or a table
// with no room left.
#include "events_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bounds.h"
#include "store.h"
#include "text.h"

namespace nv::events {

namespace {

static_assert(std::atomic<uint64_t>::is_always_lock_free, "an event's count is shared between processes");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "an event's state is shared between processes");

constexpr char kMagic[8] = {'N', 'V', 'E', 'V', 'E', 'N', 'T', '1'};
constexpr size_t kHeadBytes = 4096;
constexpr size_t kNameBytes = bounds::kEventNameBytes;

struct Head {
    char magic[8];
    uint32_t events;      // entries of events
    uint32_t refs;        // entries of references
    uint32_t name_bytes;  // bytes of each of an event's two names
    uint32_t reserved;
    // Changed under the lock only.
    uint32_t events_used;
    uint32_t refs_used;
    uint32_t events_end;  // one past the last entry in use: searches stop there
    uint32_t refs_end;
    // Set while a process changes the tables under the lock, cleared when it is done: found set
    // by the next holder of the lock, the change was cut short (its process died half-way) and
    // the counts are made again from the entries.
    uint32_t changing;
};

struct EventEntry {
    uint32_t used;  // under the lock
    uint32_t hash;  // of the folded name
    uint8_t manual;
    uint8_t owned;
    uint16_t fold_len;
    uint16_t name_len;
    uint16_t reserved;
    int64_t opens;  // references held by every process together
    std::atomic<uint32_t> signalled;
    uint32_t reserved2;
    std::atomic<uint64_t> count;  // signals since the event was made
    char fold[kNameBytes];
    char name[kNameBytes];
};

struct RefEntry {
    int64_t pid;
    int64_t start;
    int64_t ns;
    uint32_t event;  // the event's entry + 1; 0: free
    uint32_t refs;   // handles of this process to the event
};
static_assert(sizeof(RefEntry) == 32);

uint32_t hash_of(std::string_view s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// ---- processes ------------------------------------------------------------------------------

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

struct Owner {
    int64_t pid = 0;
    int64_t start = 0;
    int64_t ns = 0;  // the PID namespace the process id belongs to; 0: not known
    bool have_proc = false;
};

// The PID namespace of this process (the inode of /proc/self/ns/pid), or 0 when it cannot be
// told. Process ids and start times name a process only inside their own namespace: a process
// in another one (a container sharing the unit) is never looked up here.
int64_t own_namespace() {
    struct stat st {};
    return ::stat("/proc/self/ns/pid", &st) == 0 ? static_cast<int64_t>(st.st_ino) : 0;
}

// Bumped in a child after fork: the child is another process, with an id of its own, and the
// lock's open file it inherited is its parent's.
std::atomic<uint64_t> g_forks{0};
void count_forks() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });
    });
}

const Owner& self() {
    static std::mutex m;
    static Owner me;
    static uint64_t made_at = ~uint64_t{0};
    count_forks();
    std::lock_guard lock(m);
    const uint64_t forks = g_forks.load(std::memory_order_relaxed);
    if (made_at != forks) {
        me.pid = ::getpid();
        int64_t start = start_time(me.pid);
        me.have_proc = start >= 0;
        me.start = me.have_proc ? start : 0;
        me.ns = own_namespace();
        made_at = forks;
    }
    return me;
}

bool alive(const Owner& me, int64_t pid, int64_t start, int64_t ns) {
    if (pid == me.pid && start == me.start) return true;
    // An owner in another PID namespace cannot be looked up from here: it counts as living, and
    // is given back by a process of its own namespace once it is found dead there.
    if (ns && me.ns && ns != me.ns) return true;
    if (!me.have_proc) return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    return start_time(pid) == start;
}

// ---- the file ------------------------------------------------------------------------------

size_t file_size(uint64_t events, uint64_t refs) {
    return kHeadBytes + events * sizeof(EventEntry) + refs * sizeof(RefEntry);
}

// A service's own event as a unit made by an older build keeps it in its store.
struct OldRow {
    std::string fold, name;
    bool manual, signalled;
    int64_t count;
};

// The services' own events of the store's old events table (a unit made by an older build,
// which kept its events there); read before the file is made, outside its lock, since a
// thread of this process may hold the store while it waits for that lock.
std::vector<OldRow> old_owned_events() {
    std::vector<OldRow> rows;
    try {
        store::read([&] {
            auto q = store::Db::get().prepare(
                "SELECT fold, name, manual, signalled, count FROM events WHERE owned = 1 ORDER BY fold");
            while (q.step()) rows.push_back({q.text(0), q.text(1), q.i64(2) != 0, q.i64(3) != 0, q.i64(4)});
        });
    } catch (const store::Error&) {
        rows.clear();  // no such table: nothing to carry over
    }
    return rows;
}

std::vector<std::u16string> (*&owned_names())() {
    static std::vector<std::u16string> (*names)() = nullptr;
    return names;
}

}  // namespace

void set_owned_names(std::vector<std::u16string> (*names)()) { owned_names() = names; }

// One process's mapping of one unit's events file.
class Table {
public:
    ~Table() {
        if (map_ != MAP_FAILED) ::munmap(map_, size_);
        if (fd_ >= 0) ::close(fd_);
    }
    // Maps the events file of the unit in dir, making it when it is not there yet (and this
    // process may write the unit). Null when there is none to map.
    static std::shared_ptr<Table> open(const std::string& dir, bool writable, int attempt = 0);

    bool writable() const { return writable_; }

    // The exclusion of every other process and thread while the tables change.
    class Guard {
    public:
        explicit Guard(Table& t) : t_(t), lock_(t.mutex_) {
            t_.lock_file(t_.writable_ ? LOCK_EX : LOCK_SH);
            if (!t_.writable_) return;
            if (t_.head_->changing) t_.repair();
            t_.head_->changing = 1;
        }
        ~Guard() {
            if (t_.writable_) t_.head_->changing = 0;
            ::flock(t_.fd_, LOCK_UN);
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        Table& t_;
        std::lock_guard<std::mutex> lock_;
    };

    Head& head() { return *head_; }
    EventEntry& event(uint32_t i) { return events_[i]; }
    RefEntry& ref(uint32_t i) { return refs_[i]; }

    // Under the guard. The entry of the event named fold, or -1.
    int64_t find(std::string_view fold, uint32_t hash) const {
        for (uint32_t i = 0; i < head_->events_end; ++i) {
            const EventEntry& e = events_[i];
            if (e.used && e.hash == hash && e.fold_len == fold.size() && std::memcmp(e.fold, fold.data(), fold.size()) == 0)
                return i;
        }
        return -1;
    }
    int64_t my_ref(const Owner& me, uint32_t event) const {
        for (uint32_t i = 0; i < head_->refs_end; ++i) {
            const RefEntry& r = refs_[i];
            if (r.event == event + 1 && r.pid == me.pid && r.start == me.start) return i;
        }
        return -1;
    }
    uint32_t insert(std::string_view fold, std::string_view name, bool manual, bool owned, bool signalled,
                    uint64_t count);
    void add_ref(const Owner& me, uint32_t event);
    void drop_ref(uint32_t ref, uint32_t n);
    void remove_if_unheld(uint32_t event);
    // Gives back what dead processes held; with only_event, only the holders of that event are
    // looked at, and the look stops at the first living one.
    bool reclaim(const Owner& me, int64_t only_event = -1);
    bool room_for_event() const { return head_->events_used < head_->events; }
    bool room_for_ref() const { return head_->refs_used < head_->refs; }

private:
    void lock_file(int how);
    void repair();

    void* map_ = MAP_FAILED;
    size_t size_ = 0;
    int fd_ = -1;
    uint64_t fd_forks_ = 0;  // the fork count when fd_ was opened
    std::string path_;
    bool writable_ = false;
    std::mutex mutex_;
    Head* head_ = nullptr;
    EventEntry* events_ = nullptr;
    RefEntry* refs_ = nullptr;
};

void Table::lock_file(int how) {
    // A child of fork shares its parent's open file, and with it the parent's lock: it takes
    // an open file of its own first.
    if (fd_forks_ != g_forks.load(std::memory_order_relaxed)) {
        int fd = ::open(path_.c_str(), (writable_ ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd_);
            fd_ = fd;
        }
        fd_forks_ = g_forks.load(std::memory_order_relaxed);
    }
    while (::flock(fd_, how) != 0 && errno == EINTR) {
    }
}

std::shared_ptr<Table> Table::open(const std::string& dir, bool writable, int attempt) {
    const std::string path = dir + "/" + store::kEventsFile;
    int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    std::vector<OldRow> old;
    if (fd < 0 && errno == ENOENT && writable) {
        old = old_owned_events();
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) store::take_store_mode(fd, dir);
    }
    if (fd < 0) {
        if (errno == ENOENT) return nullptr;
        throw store::Error("cannot open " + path + ": " + std::strerror(errno),
                           errno == EACCES || errno == EPERM ? store::Cause::Denied
                           : errno == EROFS                  ? store::Cause::ReadOnlyMedia
                                                             : store::Cause::NotReady);
    }
    auto table = std::make_shared<Table>();
    table->fd_ = fd;
    table->fd_forks_ = g_forks.load(std::memory_order_relaxed);
    table->path_ = path;
    table->writable_ = writable;
    // One process makes the file; the others wait for it here and then map what it made. The
    // lock is let go of by name: the open file stays open with the mapping.
    struct Unlock {
        int fd;
        ~Unlock() { ::flock(fd, LOCK_UN); }
    };
    if (::flock(fd, writable ? LOCK_EX : LOCK_SH) != 0) throw store::Error("cannot lock " + path);
    Unlock unlock{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw store::Error(path + " is not a unit's events file");
    Head probe{};
    bool made = st.st_size >= static_cast<off_t>(kHeadBytes) &&
                ::pread(fd, &probe, sizeof probe, 0) == static_cast<ssize_t>(sizeof probe) &&
                std::memcmp(probe.magic, kMagic, sizeof kMagic) == 0;
    uint64_t events = made ? probe.events : static_cast<uint64_t>(bounds::kEvents);
    uint64_t refs = made ? probe.refs : static_cast<uint64_t>(bounds::kEventRefs);
    size_t size = file_size(events, refs);
    if (made && (events == 0 || refs == 0 || probe.name_bytes != kNameBytes ||
                 static_cast<uint64_t>(st.st_size) != size || probe.events_end > events || probe.refs_end > refs))
        made = false;
    if (!made && st.st_size > 0) {
        // Not a file of this layout (another build's, or one whose making was cut short): it is
        // not changed in place, where a process that has it mapped would fault on its pages, but
        // unlinked (such a process keeps its file) and made anew.
        if (!writable || attempt > 0 || ::unlink(path.c_str()) != 0)
            throw store::Error(path + " is not a unit's events file of this build");
        return open(dir, writable, attempt + 1);
    }
    if (!made) {
        if (!writable) return nullptr;
        // The file's blocks are had now, not when an event first touches them: on full storage
        // the call fails, rather than a caller stopped by the fault of a page it writes.
        if (int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size)); rc != 0) {
            [[maybe_unused]] int ignored = ::ftruncate(fd, 0);
            throw store::Error("cannot make " + path + ": " + std::strerror(rc),
                               rc == ENOSPC ? store::Cause::Full : store::Cause::NotReady);
        }
    }
    table->map_ = ::mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (table->map_ == MAP_FAILED) throw store::Error("cannot map " + path + ": " + std::strerror(errno));
    table->size_ = size;
    auto* base = static_cast<uint8_t*>(table->map_);
    table->head_ = reinterpret_cast<Head*>(base);
    table->events_ = reinterpret_cast<EventEntry*>(base + kHeadBytes);
    table->refs_ = reinterpret_cast<RefEntry*>(base + kHeadBytes + events * sizeof(EventEntry));
    if (!made) {
        Head* h = table->head_;
        h->events = static_cast<uint32_t>(events);
        h->refs = static_cast<uint32_t>(refs);
        h->name_bytes = static_cast<uint32_t>(kNameBytes);
        // A unit made by an older build kept its events in its store: the services' own come
        // over, with their state and counts (references of that build's processes do not).
        for (auto& r : old)
            if (r.fold.size() <= kNameBytes && r.name.size() <= kNameBytes && table->room_for_event() &&
                table->find(r.fold, hash_of(r.fold)) < 0)
                table->insert(r.fold, r.name, r.manual, true, r.signalled, static_cast<uint64_t>(std::max<int64_t>(r.count, 0)));
        // And every service's own event that the old table lacked (or a file made anew).
        if (auto names = owned_names())
            for (auto& w : names()) {
                std::string n8 = text::to8(w), fold = text::fold(n8);
                if (fold.size() <= kNameBytes && n8.size() <= kNameBytes && table->room_for_event() &&
                    table->find(fold, hash_of(fold)) < 0)
                    table->insert(fold, n8, false, true, false, 0);
            }
        // The name last: a file with its name is whole.
        std::atomic_thread_fence(std::memory_order_release);
        std::memcpy(h->magic, kMagic, sizeof kMagic);
    }
    return table;
}

uint32_t Table::insert(std::string_view fold, std::string_view name, bool manual, bool owned, bool signalled,
                       uint64_t count) {
    uint32_t i = 0;
    while (i < head_->events && events_[i].used) ++i;
    if (i == head_->events) throw TableFull("the unit's events table is full");
    EventEntry& e = events_[i];
    e.hash = hash_of(fold);
    e.manual = manual;
    e.owned = owned;
    e.fold_len = static_cast<uint16_t>(fold.size());
    e.name_len = static_cast<uint16_t>(name.size());
    std::memcpy(e.fold, fold.data(), fold.size());
    std::memcpy(e.name, name.data(), name.size());
    e.opens = 0;
    e.signalled.store(signalled ? 1 : 0, std::memory_order_relaxed);
    e.count.store(count, std::memory_order_relaxed);
    e.used = 1;
    ++head_->events_used;
    head_->events_end = std::max(head_->events_end, i + 1);
    return i;
}

void Table::add_ref(const Owner& me, uint32_t event) {
    if (int64_t r = my_ref(me, event); r >= 0) {
        ++refs_[r].refs;
        ++events_[event].opens;
        return;
    }
    uint32_t i = 0;
    while (i < head_->refs && refs_[i].event) ++i;
    if (i == head_->refs) throw TableFull("the unit's table of event references is full");
    refs_[i] = RefEntry{me.pid, me.start, me.ns, event + 1, 1};
    ++events_[event].opens;
    ++head_->refs_used;
    head_->refs_end = std::max(head_->refs_end, i + 1);
}

void Table::repair() {
    uint32_t eventsUsed = 0, eventsEnd = 0, refsUsed = 0, refsEnd = 0;
    for (uint32_t i = 0; i < head_->events; ++i) {
        if (!events_[i].used) continue;
        events_[i].opens = 0;
        ++eventsUsed;
        eventsEnd = i + 1;
    }
    for (uint32_t i = 0; i < head_->refs; ++i) {
        RefEntry& r = refs_[i];
        if (!r.event) continue;
        if (r.event > head_->events || !events_[r.event - 1].used || r.refs == 0) {
            r = RefEntry{};  // a reference half made, or to an event half removed
            continue;
        }
        events_[r.event - 1].opens += r.refs;
        ++refsUsed;
        refsEnd = i + 1;
    }
    head_->events_used = eventsUsed;
    head_->events_end = eventsEnd;
    head_->refs_used = refsUsed;
    head_->refs_end = refsEnd;
    for (uint32_t i = 0; i < eventsEnd; ++i) remove_if_unheld(i);
}

void Table::drop_ref(uint32_t ref, uint32_t n) {
    RefEntry& r = refs_[ref];
    const uint32_t event = r.event - 1;
    n = std::min(n, r.refs);
    r.refs -= n;
    events_[event].opens = std::max<int64_t>(0, events_[event].opens - n);
    if (r.refs == 0) {
        r = RefEntry{};
        --head_->refs_used;
        while (head_->refs_end > 0 && !refs_[head_->refs_end - 1].event) --head_->refs_end;
    }
    remove_if_unheld(event);
}

void Table::remove_if_unheld(uint32_t event) {
    EventEntry& e = events_[event];
    if (!e.used || e.owned || e.opens > 0) return;
    e.used = 0;
    --head_->events_used;
    while (head_->events_end > 0 && !events_[head_->events_end - 1].used) --head_->events_end;
}

bool Table::reclaim(const Owner& me, int64_t only_event) {
    struct Seen {
        int64_t pid, start;
        bool alive;
    };
    std::vector<Seen> seen;
    bool any = false;
    for (uint32_t i = 0; i < head_->refs_end; ++i) {
        RefEntry& r = refs_[i];
        if (!r.event || (only_event >= 0 && r.event != only_event + 1)) continue;
        if (r.pid == me.pid && r.start == me.start) {
            if (only_event >= 0) return any;  // held by this process: it stands
            continue;
        }
        auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.pid == r.pid && s.start == r.start; });
        bool living = it != seen.end() ? it->alive : alive(me, r.pid, r.start, r.ns);
        if (it == seen.end()) seen.push_back({r.pid, r.start, living});
        if (living) {
            if (only_event >= 0) return any;  // one living holder is enough: the event stands
            continue;
        }
        // Every reference of the dead process goes, not only this event's.
        const int64_t pid = r.pid, start = r.start;
        for (uint32_t j = 0; j < head_->refs_end; ++j)
            if (refs_[j].event && refs_[j].pid == pid && refs_[j].start == start) drop_ref(j, refs_[j].refs);
        any = true;
    }
    return any;
}

namespace {

// This process's mapping of the open unit's events file, with the connection it was opened
// for: a unit opened again (another unit, or the same one made again) maps its own file.
struct Mapped {
    std::mutex m;
    std::shared_ptr<Table> table;
    uint64_t serial = 0;
};
Mapped& mapped() {
    // Never destroyed: a handle may still be closed while the process's exit runs destructors.
    static Mapped* m = new Mapped;
    count_forks();
    return *m;
}

// The events file of the open unit; null when it has none and this process may not make it.
// The file is opened outside the mapping's lock: making it reads the store (a unit of an older
// build), which a thread of this process may hold while it waits here.
std::shared_ptr<Table> table() {
    store::Db& db = store::Db::get();  // no unit: the call fails before anything is looked up
    Mapped& m = mapped();
    {
        std::lock_guard lock(m.m);
        if (m.serial == db.serial() && m.table) return m.table;
    }
    auto opened = Table::open(db.dir(), !db.read_only());
    std::lock_guard lock(m.m);
    if (m.serial == db.serial() && m.table) return m.table;
    m.table = std::move(opened);
    m.serial = db.serial();
    return m.table;
}

// The events file of the open unit, for a change: one this process may write.
Table& writable_table(std::shared_ptr<Table>& keep) {
    keep = table();
    store::Db& db = store::Db::get();
    if (!keep || !keep->writable())
        throw store::Error("the unit at " + db.dir() + " may only be read by this user",
                           db.read_only() ? db.read_only_cause() : store::Cause::Denied);
    return *keep;
}

void check_name(const std::string& fold, const std::string& name) {
    if (fold.size() > kNameBytes || name.size() > kNameBytes) throw std::length_error("event name");
}

}  // namespace

void ensure_owned(std::u16string_view name) {
    std::string n8 = text::to8(name), fold = text::fold(n8);
    check_name(fold, n8);
    std::shared_ptr<Table> keep;
    Table& t = writable_table(keep);
    Table::Guard guard(t);
    int64_t i = t.find(fold, hash_of(fold));
    if (i >= 0) {
        t.event(static_cast<uint32_t>(i)).owned = 1;
        return;
    }
    if (!t.room_for_event()) t.reclaim(self());
    if (!t.room_for_event()) throw TableFull("the unit's events table is full");
    t.insert(fold, n8, false, true, false, 0);
}

namespace {

// The entry of the event of that name, or -1. An event that only processes killed since held is
// gone before it is looked for: a single-instance check must not find the instance that died.
int64_t find_living(Table& t, const Owner& me, const std::string& fold, uint32_t hash) {
    int64_t i = t.find(fold, hash);
    if (i >= 0 && !t.event(static_cast<uint32_t>(i)).owned && t.reclaim(me, i)) i = t.find(fold, hash);
    return i;
}

}  // namespace

Held create(const std::string& fold, const std::string& name, bool manual, bool signalled, bool& existed) {
    check_name(fold, name);
    const Owner& me = self();
    std::shared_ptr<Table> keep;
    Table& t = writable_table(keep);
    Table::Guard guard(t);
    const uint32_t hash = hash_of(fold);
    int64_t i = find_living(t, me, fold, hash);
    if ((i < 0 && !t.room_for_event()) || !t.room_for_ref()) {
        t.reclaim(me);
        i = t.find(fold, hash);
    }
    existed = i >= 0;
    if (i < 0) {
        if (!t.room_for_event()) throw TableFull("the unit's events table is full");
        if (!t.room_for_ref()) throw TableFull("the unit's table of event references is full");
        i = t.insert(fold, name, manual, false, signalled, 0);
    } else if (t.my_ref(me, static_cast<uint32_t>(i)) < 0 && !t.room_for_ref()) {
        throw TableFull("the unit's table of event references is full");
    }
    const uint32_t slot = static_cast<uint32_t>(i);
    t.add_ref(me, slot);
    return Held{keep, slot, t.event(slot).manual != 0};
}

std::optional<Held> open(const std::string& fold) {
    if (fold.size() > kNameBytes) return std::nullopt;
    const Owner& me = self();
    std::shared_ptr<Table> keep;
    Table& t = writable_table(keep);
    Table::Guard guard(t);
    const uint32_t hash = hash_of(fold);
    int64_t i = find_living(t, me, fold, hash);
    if (i < 0) return std::nullopt;
    const uint32_t slot = static_cast<uint32_t>(i);
    if (t.my_ref(me, slot) < 0 && !t.room_for_ref()) {
        t.reclaim(me);
        i = t.find(fold, hash);
        if (i < 0) return std::nullopt;
        if (!t.room_for_ref()) throw TableFull("the unit's table of event references is full");
    }
    t.add_ref(me, static_cast<uint32_t>(i));
    return Held{keep, static_cast<uint32_t>(i), t.event(static_cast<uint32_t>(i)).manual != 0};
}

void drop(const Held& held) {
    if (!held.table || !held.table->writable()) return;
    Table& t = *held.table;
    Table::Guard guard(t);
    if (int64_t r = t.my_ref(self(), held.slot); r >= 0) t.drop_ref(static_cast<uint32_t>(r), 1);
}

void set_signalled(const Held& held, bool signalled) {
    EventEntry& e = held.table->event(held.slot);
    if (signalled) {
        e.count.fetch_add(1, std::memory_order_relaxed);
        e.signalled.store(1, std::memory_order_release);
    } else {
        e.signalled.store(0, std::memory_order_release);
    }
}

bool take(const Held& held) {
    EventEntry& e = held.table->event(held.slot);
    if (held.manual) return e.signalled.load(std::memory_order_acquire) != 0;
    uint32_t on = 1;
    return e.signalled.compare_exchange_strong(on, 0, std::memory_order_acq_rel);
}

bool reclaim() {
    auto t = table();
    if (!t || !t->writable()) return false;
    Table::Guard guard(*t);
    return t->reclaim(self());
}

std::vector<Row> all() {
    std::vector<Row> rows;
    auto t = table();
    if (!t) {
        // A unit that this user may only read, made by an older build: its store's table is
        // what there is.
        try {
            store::read([&] {
                auto q = store::Db::get().prepare("SELECT name, signalled, count, owned FROM events ORDER BY name");
                while (q.step()) rows.push_back(Row{q.text(0), q.i64(1) != 0, q.i64(2), q.i64(3) != 0});
            });
        } catch (const store::Error&) {
            rows.clear();
        }
        return rows;
    }
    {
        Table::Guard guard(*t);
        for (uint32_t i = 0; i < t->head().events_end; ++i) {
            EventEntry& e = t->event(i);
            if (!e.used) continue;
            rows.push_back(Row{std::string(e.name, e.name_len), e.signalled.load(std::memory_order_acquire) != 0,
                               static_cast<int64_t>(e.count.load(std::memory_order_relaxed)), e.owned != 0});
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
    return rows;
}

void release() {
    Mapped& m = mapped();
    std::lock_guard lock(m.m);
    m.table.reset();
    m.serial = 0;
}

}  // namespace nv::events
