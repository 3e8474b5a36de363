// The trace lives in a ring of its own beside the unit's store (terminal.trace): a file that
// every process of the unit maps and writes in place. A record takes a number and a stretch of
// the ring's bytes with two atomic additions, is copied in, and becomes visible when its slot
// names its number; nothing waits for the store, nothing is trimmed (the oldest records are
// simply written over), and a record is on the unit the moment its call returns, so a process
// killed at any point loses none that it finished.
//
// Layout: a page of head, then `slots` slots (one per record kept), then `data` bytes of records:
// each its head, its operation's name, and its arguments' and result's items as the call handed
// them over (trace.h); their text is made when a record is read. Numbers and byte positions
// count up for the ring's whole life; a record's slot is its number modulo the slots, its bytes
// start at its position modulo the data bytes (a record may wrap round the end). A reader copies a record and then checks that neither its slot nor
// its bytes were taken by a later record meanwhile (the two counters tell) and that the copy is
// the record its slot names (its number and the check of its bytes), so a record is either read
// whole or not at all.
#include "trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "bounds.h"
#include "norvane/host.h"
#include "store.h"
#include "text.h"

namespace nv::trace {

namespace {

static_assert(std::atomic<uint64_t>::is_always_lock_free, "the ring's counters are shared between processes");

// The layout's name: a ring of another layout (records of text, of another build) is made anew.
constexpr char kMagic[8] = {'N', 'V', 'T', 'R', 'A', 'C', 'E', '3'};
constexpr size_t kHeadBytes = 4096;

// The ring's first page. The counters are the only fields written after the ring is made.
struct Head {
    char magic[8];
    uint32_t slots;
    uint32_t reserved;
    uint64_t data;                      // bytes of record data
    std::atomic<uint64_t> next_seq;     // the next record's number (the first is 1)
    std::atomic<uint64_t> next_byte;    // where the next record's bytes start
    std::atomic<uint64_t> cleared;      // records numbered below this are cleared
};

// One record's place: its number once its bytes are in, and where they are. Written with the
// number cleared first and set last, so a reader that sees the same number before and after its
// copy read a whole record.
struct Slot {
    std::atomic<uint64_t> seq;
    std::atomic<uint64_t> at;
    std::atomic<uint32_t> bytes;
    uint32_t reserved;
};
static_assert(sizeof(Slot) == 24);

// Before the texts of each record in the data: the record's number and a check of its bytes,
// so that a reader also tells a record that a writer stalled for a whole lap of the ring (a
// thread held up between taking its bytes and copying into them, a process stopped there)
// later wrote into; such a record is lost, never read mixed.
struct RecordHead {
    uint64_t seq;
    double time;
    int32_t pid;
    int32_t tid;
    uint32_t error;
    uint32_t check;  // of the record's bytes with this field 0
    uint16_t op;      // bytes of the operation's name
    uint16_t args;    // bytes of the arguments' items
    uint16_t result;  // bytes of the result's items
    uint16_t reserved;
};
static_assert(sizeof(RecordHead) == 40);

constexpr size_t kOpMost = 255;
// The most a record takes: its head, its name, the room of its arguments and result, padding.
constexpr size_t kRecordMost = (sizeof(RecordHead) + kOpMost + item::kArgsRoom + item::kResultRoom + 7) & ~size_t{7};

// A check of a record's bytes (a multiple of 8): a word-at-a-time mix, a few instructions a word.
uint32_t check_of(const uint8_t* p, size_t n) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    for (size_t i = 0; i < n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
}

constexpr uint64_t align8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// A record older than this that still has no number behind a later one is taken for one whose
// writer died half-way; a reader steps over it instead of waiting for it.
constexpr double kAbandoned = 1.0;

// The process id, asked of the kernel once per process: a forked child asks again.
int64_t pid() {
    static std::atomic<pid_t> cached{0};
    pid_t p = cached.load(std::memory_order_relaxed);
    if (p) return p;
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, [] { cached.store(0); }); });
    p = ::getpid();
    cached.store(p, std::memory_order_relaxed);
    return p;
}

// The bounds this process applies: the built-in ones, or lower ones from the environment.
int64_t bound_from_env(const char* name, int64_t builtin, int64_t floor) {
    const char* v = std::getenv(name);
    if (!v || !*v) return builtin;
    char* end = nullptr;
    long long n = std::strtoll(v, &end, 10);
    if (!end || *end || n <= 0) return builtin;
    return std::clamp<int64_t>(n, floor, builtin);
}
int64_t rows_bound() { return bound_from_env("NORVANE_TRACE_ROWS", bounds::kTraceRows, bounds::kTraceRowsFloor); }
int64_t bytes_bound() {
    return bound_from_env("NORVANE_TRACE_BYTES", bounds::kTraceBytes, bounds::kTraceBytesFloor);
}

// ---- the items' text, made when a record is read ---------------------------------------------

// A text longer than the bound is shown cut, on a character boundary, with its full length (of
// which the text at hand may hold only the start: what reaches the bound).
void cut(std::string& t, uint64_t full) {
    if (full <= bounds::kTraceText) return;
    size_t at = std::min(bounds::kTraceText, t.size());
    while (at > 0 && at < t.size() && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) --at;
    t.resize(at);
    t += bounds::kTraceCutMarker + std::to_string(full) + " bytes]";
}

// Reads the fixed-size value at p, of the record's n bytes.
template <class V>
bool take(const uint8_t* p, size_t n, size_t& i, V& v) {
    if (n - i < sizeof v) return false;
    std::memcpy(&v, p + i, sizeof v);
    i += sizeof v;
    return true;
}

// The text of a record's items, as the call's own formatting of them showed it: numbers in
// decimal, codes as 0x0000ABCD, addresses, names quoted, byte dumps, each after ", " unless
// glued to the one before. False when the items cannot be read (a record of another build).
bool format(const uint8_t* p, size_t n, std::string& out) {
    out.clear();
    uint64_t missing = 0;  // bytes of the text past what names cut short kept of theirs
    size_t i = 0;
    while (i < n) {
        const uint8_t tag = p[i++];
        const uint8_t kind = tag & item::kKindMask;
        if (i > 1 && !(tag & item::kGlued)) out += ", ";
        switch (kind) {
            case item::kInt: {
                int64_t v;
                if (!take(p, n, i, v)) return false;
                out += std::to_string(v);
                break;
            }
            case item::kUInt: {
                uint64_t v;
                if (!take(p, n, i, v)) return false;
                out += std::to_string(v);
                break;
            }
            case item::kHex32: {
                uint32_t v;
                if (!take(p, n, i, v)) return false;
                out += text::hex32(v);
                break;
            }
            case item::kPtr: {
                uint64_t v;
                if (!take(p, n, i, v)) return false;
                out += text::ptr(reinterpret_cast<const void*>(static_cast<uintptr_t>(v)));
                break;
            }
            case item::kText: {
                uint16_t len;
                if (!take(p, n, i, len) || n - i < len) return false;
                out.append(reinterpret_cast<const char*>(p + i), len);
                i += len;
                break;
            }
            case item::kAscii:
            case item::kWide:
            case item::kUtf8: {
                uint32_t count;
                uint64_t full = 0;
                if (!take(p, n, i, count)) return false;
                if ((tag & item::kCut) && !take(p, n, i, full)) return false;
                const size_t unit = kind == item::kWide ? 2 : 1;
                if ((n - i) / unit < count) return false;
                std::string q;
                if (kind == item::kWide) {
                    std::u16string units(count, u'\0');
                    std::memcpy(units.data(), p + i, size_t{count} * 2);
                    q = text::quote(units);
                } else {
                    q = text::quote8(std::string_view(reinterpret_cast<const char*>(p + i), count));
                }
                i += size_t{count} * unit;
                if (tag & item::kCut) {
                    // The start of the name, without its closing quote; the rest is counted.
                    q.pop_back();
                    if (full < q.size()) return false;
                    missing += full - q.size();
                }
                out += q;
                break;
            }
            case item::kBytes: {
                uint64_t size;
                if (!take(p, n, i, size)) return false;
                const size_t shown = static_cast<size_t>(std::min<uint64_t>(size, item::kBytesShown));
                if (n - i < shown) return false;
                out += text::bytes(p + i, static_cast<size_t>(size));
                i += shown;
                break;
            }
            case item::kSized: {
                uint64_t v;
                if (!take(p, n, i, v)) return false;
                out += " (size " + std::to_string(v) + ")";
                break;
            }
            default:
                return false;
        }
    }
    cut(out, out.size() + missing);
    return true;
}

// One process's mapping of one unit's ring.
class Ring {
public:
    ~Ring() {
        if (map_ != MAP_FAILED) ::munmap(map_, size_);
    }
    // Maps the ring of the unit in dir, making it when it is not there yet and create is set.
    // Null when there is none to map, or it cannot be (the record or the read is then dropped).
    static std::unique_ptr<Ring> open(const std::string& dir, bool create, int attempt = 0);

    bool writable() const { return writable_; }
    void put(const char* op, const Items& args, const Items& result, uint32_t error);
    // The records of the window this process keeps, from number `from` on, in order: at most
    // `limit` (0: all), the newest ones when `newest` is set.
    std::vector<TraceRecord> read(uint64_t from, size_t limit, bool newest) const;
    uint64_t last() const { return head_->next_seq.load(std::memory_order_acquire) - 1; }
    void clear() {
        uint64_t next = head_->next_seq.load(std::memory_order_acquire);
        uint64_t was = head_->cleared.load(std::memory_order_relaxed);
        while (was < next && !head_->cleared.compare_exchange_weak(was, next)) {
        }
    }

private:
    enum class Got { Record, Pending, Gone };
    Got get(uint64_t seq, TraceRecord& out) const;
    void copy_out(uint64_t at, void* to, size_t n) const {
        size_t off = at % data_bytes_;
        size_t first = std::min<size_t>(n, data_bytes_ - off);
        std::memcpy(to, data_ + off, first);
        if (first < n) std::memcpy(static_cast<uint8_t*>(to) + first, data_, n - first);
    }
    void copy_in(uint64_t at, const void* from, size_t n) {
        size_t off = at % data_bytes_;
        size_t first = std::min<size_t>(n, data_bytes_ - off);
        std::memcpy(data_ + off, from, first);
        if (first < n) std::memcpy(data_, static_cast<const uint8_t*>(from) + first, n - first);
    }

    void* map_ = MAP_FAILED;
    size_t size_ = 0;
    bool writable_ = false;
    Head* head_ = nullptr;
    Slot* slots_ = nullptr;
    uint8_t* data_ = nullptr;
    uint64_t slot_count_ = 0;
    uint64_t data_bytes_ = 0;
};

std::unique_ptr<Ring> Ring::open(const std::string& dir, bool create, int attempt) {
    const std::string path = dir + "/" + store::kTraceFile;
    bool writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) store::take_store_mode(fd, dir);
    }
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        writable = false;
    }
    if (fd < 0) return nullptr;
    // The lock is let go of by name: the mapping keeps the open file, and with it a lock left
    // to the close, for as long as the ring is mapped.
    struct Closer {
        int fd;
        ~Closer() {
            ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    } closer{fd};
    // One process makes the ring; the others wait for it here and then map what it made.
    if (::flock(fd, writable ? LOCK_EX : LOCK_SH) != 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    Head probe{};
    bool made = st.st_size >= static_cast<off_t>(kHeadBytes) &&
                ::pread(fd, &probe, sizeof probe, 0) == static_cast<ssize_t>(sizeof probe) &&
                std::memcmp(probe.magic, kMagic, sizeof kMagic) == 0;
    uint64_t slots = made ? probe.slots : static_cast<uint64_t>(rows_bound());
    uint64_t data = made ? probe.data : static_cast<uint64_t>(bytes_bound());
    size_t size = kHeadBytes + align8(slots * sizeof(Slot)) + data;
    if (made && (slots == 0 || data < sizeof(RecordHead) || static_cast<uint64_t>(st.st_size) != size)) made = false;
    if (!made && st.st_size > 0) {
        // Not a ring of this layout (another build's, or one whose making was cut short): it is
        // not changed in place, where a process that has it mapped would fault on its pages, but
        // unlinked (such a process keeps its file) and made anew.
        if (!writable || attempt > 0 || ::unlink(path.c_str()) != 0) return nullptr;
        return open(dir, create, attempt + 1);
    }
    if (!made) {
        if (!writable) return nullptr;
        // The ring's blocks are had now, not when a record first touches them: on full storage
        // the trace is not made, rather than a caller stopped by the fault of a page it writes.
        if (::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) {
            [[maybe_unused]] int ignored = ::ftruncate(fd, 0);
            return nullptr;
        }
    }
    auto ring = std::make_unique<Ring>();
    ring->map_ = ::mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (ring->map_ == MAP_FAILED) return nullptr;
    ring->size_ = size;
    ring->writable_ = writable;
    ring->head_ = static_cast<Head*>(ring->map_);
    ring->slots_ = reinterpret_cast<Slot*>(static_cast<uint8_t*>(ring->map_) + kHeadBytes);
    ring->data_ = static_cast<uint8_t*>(ring->map_) + kHeadBytes + align8(slots * sizeof(Slot));
    ring->slot_count_ = slots;
    ring->data_bytes_ = data;
    if (!made) {
        Head* h = ring->head_;
        h->slots = static_cast<uint32_t>(slots);
        h->data = data;
        h->next_seq.store(1);
        h->next_byte.store(0);
        h->cleared.store(0);
        // The name last: a ring with its name is whole.
        std::atomic_thread_fence(std::memory_order_release);
        std::memcpy(h->magic, kMagic, sizeof kMagic);
    }
    return ring;
}

void Ring::put(const char* op, const Items& args, const Items& result, uint32_t error) {
    const size_t opLen = std::min<size_t>(std::strlen(op), kOpMost);
    const size_t argsLen = args.size(), resultLen = result.size();
    const size_t bytes = align8(sizeof(RecordHead) + opLen + argsLen + resultLen);
    if (bytes > data_bytes_ || bytes > kRecordMost || argsLen > 0xFFFF || resultLen > 0xFFFF) return;
    // The record is made whole on this thread's stack (its padding zero), checked, and copied
    // into the ring in one piece.
    alignas(8) uint8_t buffer[kRecordMost];
    uint8_t* p = buffer;
    std::memset(p + bytes - 8, 0, 8);
    RecordHead rh{};
    rh.time = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    rh.pid = static_cast<int32_t>(pid());
    thread_local const int32_t tid = static_cast<int32_t>(::syscall(SYS_gettid));
    rh.tid = tid;
    rh.error = error;
    rh.op = static_cast<uint16_t>(opLen);
    rh.args = static_cast<uint16_t>(argsLen);
    rh.result = static_cast<uint16_t>(resultLen);
    std::memcpy(p + sizeof rh, op, opLen);
    std::memcpy(p + sizeof rh + opLen, args.data(), argsLen);
    std::memcpy(p + sizeof rh + opLen + argsLen, result.data(), resultLen);

    const uint64_t seq = head_->next_seq.fetch_add(1, std::memory_order_acq_rel);
    const uint64_t at = head_->next_byte.fetch_add(bytes, std::memory_order_acq_rel);
    rh.seq = seq;
    std::memcpy(p, &rh, sizeof rh);
    rh.check = check_of(p, bytes);
    std::memcpy(p, &rh, sizeof rh);
    Slot& slot = slots_[seq % slot_count_];
    slot.seq.store(0, std::memory_order_relaxed);
    // Whoever reads these bytes or this slot after this point sees the counters moved, or the
    // slot emptied, when it checks its copy.
    std::atomic_thread_fence(std::memory_order_release);
    copy_in(at, p, bytes);
    slot.at.store(at, std::memory_order_relaxed);
    slot.bytes.store(static_cast<uint32_t>(bytes), std::memory_order_relaxed);
    slot.seq.store(seq, std::memory_order_release);
}

Ring::Got Ring::get(uint64_t seq, TraceRecord& out) const {
    const Slot& slot = slots_[seq % slot_count_];
    const uint64_t before = slot.seq.load(std::memory_order_acquire);
    if (before > seq) return Got::Gone;  // a later record has the slot
    if (before != seq) {
        // Not written yet, or its slot already taken over by a later one still being written.
        return head_->next_seq.load(std::memory_order_acquire) > seq + slot_count_ ? Got::Gone : Got::Pending;
    }
    const uint64_t at = slot.at.load(std::memory_order_relaxed);
    const uint64_t bytes = slot.bytes.load(std::memory_order_relaxed);
    if (bytes < sizeof(RecordHead) || bytes > data_bytes_) return Got::Gone;
    static thread_local std::vector<uint8_t> copy;
    copy.resize(bytes);
    copy_out(at, copy.data(), bytes);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.seq.load(std::memory_order_relaxed) != seq) return Got::Gone;
    if (head_->next_byte.load(std::memory_order_relaxed) > at + data_bytes_) return Got::Gone;
    RecordHead rh;
    std::memcpy(&rh, copy.data(), sizeof rh);
    if (rh.seq != seq || sizeof rh + size_t{rh.op} + rh.args + rh.result > bytes) return Got::Gone;
    const uint32_t check = rh.check;
    rh.check = 0;
    std::memcpy(copy.data(), &rh, sizeof rh);
    if (check_of(copy.data(), bytes) != check) return Got::Gone;
    const uint8_t* body = copy.data() + sizeof rh;
    if (!format(body + rh.op, rh.args, out.args) || !format(body + rh.op + rh.args, rh.result, out.result))
        return Got::Gone;
    out.seq = static_cast<int64_t>(seq);
    out.time = rh.time;
    out.pid = rh.pid;
    out.tid = rh.tid;
    out.error = rh.error;
    out.op.assign(reinterpret_cast<const char*>(body), rh.op);
    return Got::Record;
}

std::vector<TraceRecord> Ring::read(uint64_t from, size_t limit, bool newest) const {
    const uint64_t next = head_->next_seq.load(std::memory_order_acquire);
    // The window: what the ring still holds, not cleared, within the bounds this process keeps.
    const uint64_t rows = std::min<uint64_t>(slot_count_, static_cast<uint64_t>(rows_bound()));
    const uint64_t keepBytes = std::min<uint64_t>(data_bytes_, static_cast<uint64_t>(bytes_bound()));
    uint64_t first = std::max<uint64_t>({from, uint64_t{1}, head_->cleared.load(std::memory_order_acquire)});
    if (next > rows) first = std::max(first, next - rows);
    const uint64_t byteFloor = [&] {
        uint64_t b = head_->next_byte.load(std::memory_order_acquire);
        return b > keepBytes ? b - keepBytes : 0;
    }();
    std::vector<TraceRecord> out;
    if (first >= next) return out;
    auto kept = [&](uint64_t seq) { return slots_[seq % slot_count_].at.load(std::memory_order_relaxed) >= byteFloor; };
    if (newest) {
        // From the newest back: a record still being written is left out.
        for (uint64_t s = next; s-- > first && (!limit || out.size() < limit);) {
            TraceRecord r;
            if (get(s, r) != Got::Record) continue;
            if (!kept(s)) break;
            out.push_back(std::move(r));
        }
        std::reverse(out.begin(), out.end());
        return out;
    }
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (uint64_t s = first; s < next && (!limit || out.size() < limit); ++s) {
        TraceRecord r;
        Got g = get(s, r);
        if (g == Got::Gone) continue;
        if (g == Got::Pending) {
            // A record still being written ends the read here, so that a reader that goes on
            // from the last record it got misses none; one that a dead writer left is stepped
            // over once the records after it are old.
            bool abandoned = false;
            for (uint64_t t = s + 1; t < next && t < s + 64; ++t) {
                TraceRecord later;
                if (get(t, later) == Got::Record) {
                    abandoned = later.time < now - kAbandoned;
                    break;
                }
            }
            if (abandoned) continue;
            break;
        }
        if (!kept(s)) continue;
        out.push_back(std::move(r));
    }
    return out;
}

std::atomic<int> g_enabled{-1};

// This process's mapping of the open unit's ring, with the connection it was opened for: a unit
// opened again (another unit, or the same one made again) maps its own ring.
struct Mapped {
    std::mutex m;
    std::shared_ptr<Ring> ring;
    uint64_t serial = 0;
    bool made_tried = false;  // making the ring failed for this connection: not tried again
};
Mapped& mapped() {
    // Never destroyed: a thread may still record while the process's exit runs destructors.
    static Mapped* m = new Mapped;
    return *m;
}

// The ring of the open unit; with create, made when it is not there yet.
std::shared_ptr<Ring> ring(bool create) {
    store::Db* db = nullptr;
    try {
        db = &store::Db::get();
    } catch (const std::exception&) {
        return nullptr;  // no unit: the record is dropped, the operation stands
    }
    Mapped& m = mapped();
    std::lock_guard lock(m.m);
    if (m.serial != db->serial()) {
        m.ring.reset();
        m.serial = db->serial();
        m.made_tried = false;
    }
    if (!m.ring && !(create && m.made_tried)) {
        m.ring = Ring::open(db->dir(), create);
        m.made_tried = create;
    }
    return m.ring;
}

}  // namespace

// ---- the items, as a call hands them over ------------------------------------------------
// Only what is needed to show the text later is copied; the text of a name is measured here only
// when it is kept cut (its full length goes into the marker).

namespace {

bool high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The bytes one byte of UTF-8 (or an ASCII unit) takes quoted: itself, \" \\ \r \n \t, or \xNN.
uint64_t quoted_width(unsigned char c) {
    if (c >= 0x80 || (c >= 0x20 && c != 0x7F && c != '"' && c != '\\')) return 1;
    return c == '"' || c == '\\' || c == '\r' || c == '\n' || c == '\t' ? 2 : 4;
}

// The length of a name quoted, with its quotes: UTF-16 to UTF-8 (an unpaired surrogate in its
// three-byte form), escaped.
uint64_t quoted_width(const char16_t* s, size_t n) {
    uint64_t w = 2;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = s[i];
        if (c < 0x80) w += quoted_width(static_cast<unsigned char>(c));
        else if (c < 0x800) w += 2;
        else if (high(c) && i + 1 < n && low(s[i + 1])) {
            w += 4;
            ++i;
        } else w += 3;
    }
    return w;
}

uint64_t quoted_width(std::string_view s) {
    uint64_t w = 2;
    for (char c : s) w += quoted_width(static_cast<unsigned char>(c));
    return w;
}

}  // namespace

Items& Items::text(std::string_view s) {
    const size_t len = std::min<size_t>(s.size(), 0xFFFF);
    if (uint8_t* p = begin(item::kText, 2 + len, len)) {
        const auto l = static_cast<uint16_t>(len);
        std::memcpy(p, &l, 2);
        std::memcpy(p + 2, s.data(), len);
    }
    return *this;
}

Items& Items::counted(uint8_t kind, const void* units, size_t kept, size_t unit, bool cut, uint64_t full) {
    const size_t head = 4 + (cut ? 8 : 0);
    const size_t narrowed = kind == item::kAscii ? 1 : unit;
    uint8_t* p = begin(static_cast<uint8_t>(kind | (cut ? item::kCut : 0)), head + kept * narrowed, 2 + kept);
    if (!p) return *this;
    const auto count = static_cast<uint32_t>(kept);
    std::memcpy(p, &count, 4);
    if (cut) std::memcpy(p + 4, &full, 8);
    p += head;
    if (narrowed == unit) {
        std::memcpy(p, units, kept * unit);
    } else {
        // ASCII units, one byte each.
        const auto* s = static_cast<const char16_t*>(units);
        for (size_t i = 0; i < kept; ++i) p[i] = static_cast<uint8_t>(s[i]);
    }
    return *this;
}

Items& Items::quote(const WCHAR* s) {
    size_t n = 0;
    unsigned bits = 0;
    if (s)
        for (; s[n]; ++n) bits |= s[n];
    size_t kept = keep(n);
    const bool cut = kept < n;
    if (cut) {
        // A pair of units is kept whole: its half alone would show as another character.
        if (kept > 0 && high(s[kept - 1]) && low(s[kept])) ++kept;
        bits = 0;
        for (size_t i = 0; i < kept; ++i) bits |= s[i];
    }
    return counted(bits < 0x80 ? item::kAscii : item::kWide, s, kept, 2, cut, cut ? quoted_width(s, n) : 0);
}

Items& Items::quote8(std::string_view s) {
    const size_t kept = keep(s.size());
    const bool cut = kept < s.size();
    return counted(item::kUtf8, s.data(), kept, 1, cut, cut ? quoted_width(s) : 0);
}

Items& Items::bytes(const void* p, size_t n) {
    if (!p) return text("null");
    const size_t shown = std::min(n, item::kBytesShown);
    if (uint8_t* q = begin(item::kBytes, 8 + shown, 4)) {
        const auto size = static_cast<uint64_t>(n);
        std::memcpy(q, &size, 8);
        std::memcpy(q + 8, p, shown);
    }
    return *this;
}

bool enabled() {
    int e = g_enabled.load(std::memory_order_relaxed);
    if (e < 0) {
        const char* v = std::getenv("NORVANE_TRACE");
        e = (v && std::string(v) == "0") ? 0 : 1;
        g_enabled = e;
    }
    return e == 1;
}

void record(const char* op, const Items& args, const Items& result) {
    if (!enabled()) return;
    const uint32_t error = GetLastError();
    auto r = ring(true);
    if (r && r->writable()) r->put(op, args, result, error);
    SetLastError(error);
}

void release() {
    Mapped& m = mapped();
    std::lock_guard lock(m.m);
    m.ring.reset();
    m.serial = 0;
    m.made_tried = false;
}

}  // namespace nv::trace

namespace nv {

std::string TraceRecord::line() const {
    return op + "(" + args + ")" + (result.empty() ? "" : " = " + result);
}

void trace_enable(bool on) { trace::g_enabled = on ? 1 : 0; }

int64_t trace_mark() {
    auto r = trace::ring(false);
    return r ? static_cast<int64_t>(r->last()) : 0;
}

std::vector<TraceRecord> trace_since(int64_t mark, size_t limit) {
    auto r = trace::ring(false);
    return r ? r->read(static_cast<uint64_t>(std::max<int64_t>(mark, 0)) + 1, limit, false)
             : std::vector<TraceRecord>{};
}

std::vector<TraceRecord> trace_tail(size_t count) {
    auto r = trace::ring(false);
    if (!r || count == 0) return {};
    return r->read(0, count, true);
}

void trace_clear() {
    auto& db = store::Db::get();
    auto r = trace::ring(true);
    if (!r) throw store::Error("cannot make the trace of the unit at " + db.dir());
    if (!r->writable())
        throw store::Error("the trace of the unit at " + db.dir() + " may only be read by this user",
                           store::Cause::Denied);
    r->clear();
}

}  // namespace nv
