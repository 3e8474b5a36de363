#include "trace.h"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "bounds.h"
#include "norvane/host.h"
#include "store.h"

namespace nv::trace {

namespace {

std::atomic<int> g_enabled{-1};
std::mutex g_mutex;
std::vector<TraceRecord> g_pending;

// The process id, asked of the kernel once per process: a forked child asks again.
std::atomic<pid_t> g_pid{0};
pid_t this_pid() {
    pid_t p = g_pid.load(std::memory_order_relaxed);
    if (p) return p;
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, [] { g_pid.store(0); }); });
    p = getpid();
    g_pid.store(p, std::memory_order_relaxed);
    return p;
}

// A text longer than the bound is kept cut, on a character boundary, with its full length.
void cut(std::string& t) {
    if (t.size() <= bounds::kTraceText) return;
    size_t full = t.size();
    size_t at = bounds::kTraceText;
    while (at > 0 && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) --at;
    t.resize(at);
    t += bounds::kTraceCutMarker + std::to_string(full) + " bytes]";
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

// What the unit's trace holds, counted over every process in the store itself, so that any
// process that writes records also keeps the whole trace within its bounds.
struct Totals {
    uint64_t db = 0;  // the connection the counters were found on
    int64_t max_rows = bounds::kTraceRows;
    int64_t max_bytes = bounds::kTraceBytes;
    // Written by this process and not yet added to the unit's counts.
    int64_t owed_rows = 0;
    int64_t owed_bytes = 0;
};
Totals g_totals;

// Records written by one statement, and that statement.
constexpr size_t kBlock = 32;
const char* block_insert() {
    // Made on the writer's thread at its first block and never destroyed: the writer may still
    // be at work while the process's exit runs the destructors of what was made after it started.
    static const std::string* const sql = [] {
        auto* q = new std::string("INSERT INTO trace(time, pid, tid, op, args, result, error) VALUES");
        for (size_t i = 0; i < kBlock; ++i) *q += i ? ",(?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?)";
        return q;
    }();
    return sql->c_str();
}

int64_t text_bytes(const TraceRecord& r) {
    return static_cast<int64_t>(r.op.size() + r.args.size() + r.result.size());
}

// Makes the counters exist: a unit traced before they were kept has them counted once.
void ensure_totals(store::Db& db) {
    if (g_totals.db == db.serial()) return;
    g_totals.max_rows = bound_from_env("NORVANE_TRACE_ROWS", bounds::kTraceRows, bounds::kTraceRowsFloor);
    g_totals.max_bytes = bound_from_env("NORVANE_TRACE_BYTES", bounds::kTraceBytes, bounds::kTraceBytesFloor);
    auto have = db.prepare("SELECT COUNT(*) FROM meta WHERE k IN ('trace_rows', 'trace_bytes')");
    bool counted = have.step() && have.i64(0) == 2;
    have.run();
    if (!counted) {
        db.prepare("INSERT OR REPLACE INTO meta(k, v) SELECT 'trace_rows', COUNT(*) FROM trace").run();
        db.prepare("INSERT OR REPLACE INTO meta(k, v) SELECT 'trace_bytes', COALESCE(SUM("
                   "length(CAST(op AS BLOB)) + length(CAST(args AS BLOB)) + length(CAST(result AS BLOB))), 0)"
                   " FROM trace").run();
    }
    g_totals.db = db.serial();
    g_totals.owed_rows = g_totals.owed_bytes = 0;
}

// Drops the oldest records until the trace is down to three quarters of both bounds, and
// hands the pages they held back to the file system. The trace is counted afresh first: the
// counts may miss what a process killed before it added its share had written.
void trim(store::Db& db) {
    int64_t rows = 0, bytes = 0;
    {
        auto s = db.prepare("SELECT COUNT(*), COALESCE(SUM(length(CAST(op AS BLOB)) + length(CAST(args AS BLOB))"
                            " + length(CAST(result AS BLOB))), 0) FROM trace");
        if (s.step()) {
            rows = s.i64(0);
            bytes = s.i64(1);
        }
    }
    int64_t keepRows = g_totals.max_rows / 4 * bounds::kTraceTrimToQuarters;
    int64_t keepBytes = g_totals.max_bytes / 4 * bounds::kTraceTrimToQuarters;
    int64_t last = -1;
    {
        auto s = db.prepare(
            "SELECT seq, length(CAST(op AS BLOB)) + length(CAST(args AS BLOB)) + length(CAST(result AS BLOB))"
            " FROM trace ORDER BY seq");
        while ((rows > keepRows || bytes > keepBytes) && s.step()) {
            last = s.i64(0);
            --rows;
            bytes -= s.i64(1);
        }
    }
    if (last >= 0) db.prepare("DELETE FROM trace WHERE seq <= ?").bind(1, last).run();
    db.prepare("UPDATE meta SET v = CASE k WHEN 'trace_rows' THEN ? ELSE ? END"
               " WHERE k IN ('trace_rows', 'trace_bytes')")
        .bind(1, std::max<int64_t>(rows, 0))
        .bind(2, std::max<int64_t>(bytes, 0))
        .run();
    if (last >= 0) db.give_space_back();
}

// Adds what this process wrote to the unit's counts, and trims when they are past a bound.
void settle(store::Db& db) {
    if (!g_totals.owed_rows && !g_totals.owed_bytes) return;
    int64_t rows = 0, total = 0;
    {
        auto up = db.prepare("UPDATE meta SET v = v + CASE k WHEN 'trace_rows' THEN ? ELSE ? END"
                             " WHERE k IN ('trace_rows', 'trace_bytes') RETURNING k, v");
        up.bind(1, g_totals.owed_rows).bind(2, g_totals.owed_bytes);
        while (up.step()) (up.text(0) == "trace_rows" ? rows : total) = up.i64(1);
    }
    g_totals.owed_rows = g_totals.owed_bytes = 0;
    if (rows > g_totals.max_rows || total > g_totals.max_bytes) trim(db);
}

struct Flusher {
    std::mutex m;
    std::condition_variable cv;
    std::thread thread;
    bool stop = false;
    bool woken = false;
    pid_t owner = 0;
};
Flusher* g_flusher = nullptr;

void write_records(std::vector<TraceRecord>& recs) {
    auto& db = store::Db::get();
    // The trace is written on its own time and is not part of what a flush makes durable: its
    // rows do not make the next RegFlushKey sync.
    int64_t before = db.total_changes();
    struct Exclude {
        store::Db& db;
        int64_t before;
        ~Exclude() { db.exclude_changes(db.total_changes() - before); }
    } exclude{db, before};
    ensure_totals(db);
    // Rows go in a block at a time: one statement run per block instead of one per record,
    // which is most of what writing a record costs. The texts are bound in place; the records
    // outlive the statement's run.
    int64_t bytes = 0;
    size_t at = 0;
    auto put = [&](sqlite3_stmt* st, int first, const TraceRecord& r) {
        auto text = [&](int i, const std::string& t) {
            sqlite3_bind_text(st, first + i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
        };
        sqlite3_bind_double(st, first, r.time);
        sqlite3_bind_int64(st, first + 1, r.pid);
        sqlite3_bind_int64(st, first + 2, r.tid);
        text(3, r.op);
        text(4, r.args);
        text(5, r.result);
        sqlite3_bind_int64(st, first + 6, static_cast<int64_t>(r.error));
        bytes += text_bytes(r);
    };
    while (recs.size() - at >= kBlock) {
        auto ins = db.prepare(block_insert());
        for (size_t i = 0; i < kBlock; ++i) put(ins.raw(), static_cast<int>(i * 7 + 1), recs[at + i]);
        ins.run();
        at += kBlock;
    }
    for (; at < recs.size(); ++at) {
        auto ins = db.prepare(
            "INSERT INTO trace(time, pid, tid, op, args, result, error) VALUES(?,?,?,?,?,?,?)");
        put(ins.raw(), 1, recs[at]);
        ins.run();
    }
    g_totals.owed_rows += static_cast<int64_t>(recs.size());
    g_totals.owed_bytes += bytes;
    if (g_totals.owed_rows >= bounds::kTraceCountRows || g_totals.owed_bytes >= bounds::kTraceCountBytes)
        settle(db);
}

std::vector<TraceRecord> take() {
    std::lock_guard lock(g_mutex);
    std::vector<TraceRecord> out;
    out.swap(g_pending);
    return out;
}

// Held by the background writer while it writes, and by a unit being closed.
std::mutex g_flusher_busy;

void flush_now() {
    {
        std::lock_guard lock(g_mutex);
        if (g_pending.empty()) return;
    }
    try {
        // The records are taken inside the write transaction: while another thread holds
        // records it has taken, it holds the store, so a reader that finds nothing pending
        // still waits for them to be committed.
        store::write([] {
            std::vector<TraceRecord> recs = take();
            if (!recs.empty()) write_records(recs);
        });
    } catch (const store::Error&) {
        // No unit to write to: the records are dropped, the operations themselves stand.
        take();
    }
}

// Writes what is pending and adds this process's share to the unit's counts: before the unit is
// closed or the process ends.
void flush_and_settle() {
    try {
        store::write([] {
            std::vector<TraceRecord> recs = take();
            if (!recs.empty()) write_records(recs);
            auto& db = store::Db::get();
            if (g_totals.db != db.serial()) return;
            // The counts are the trace's own rows too: no flush needs to sync for them.
            int64_t before = db.total_changes();
            settle(db);
            db.exclude_changes(db.total_changes() - before);
        });
    } catch (const store::Error&) {
        take();
    }
}

void flush_for_close() {
    if (g_totals.owed_rows || g_totals.owed_bytes)
        flush_and_settle();
    else
        flush_now();
}

void stop_flusher() {
    if (!g_flusher) return;
    if (g_flusher->owner == this_pid()) {
        {
            std::lock_guard lock(g_flusher->m);
            g_flusher->stop = true;
        }
        g_flusher->cv.notify_all();
        if (g_flusher->thread.joinable()) g_flusher->thread.join();
    } else if (g_flusher->thread.joinable()) {
        g_flusher->thread.detach();  // a forked child never ran this thread
    }
    flush_for_close();
}

void wake_flusher() {
    if (!g_flusher) return;
    {
        std::lock_guard lock(g_flusher->m);
        g_flusher->woken = true;
    }
    g_flusher->cv.notify_one();
}

void start_flusher() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_flusher = new Flusher;
        g_flusher->owner = this_pid();
        g_flusher->thread = std::thread([f = g_flusher] {
            std::unique_lock lock(f->m);
            while (!f->stop) {
                f->cv.wait_for(lock, std::chrono::milliseconds(100), [f] { return f->stop || f->woken; });
                f->woken = false;
                if (f->stop) break;
                lock.unlock();
                {
                    std::lock_guard busy(g_flusher_busy);
                    flush_now();
                }
                lock.lock();
            }
        });
        std::atexit(stop_flusher);
    });
}

}  // namespace

bool enabled() {
    int e = g_enabled.load(std::memory_order_relaxed);
    if (e < 0) {
        const char* v = std::getenv("NORVANE_TRACE");
        e = (v && std::string(v) == "0") ? 0 : 1;
        g_enabled = e;
    }
    return e == 1;
}

void record(const char* op, std::string args, std::string result) {
    if (!enabled()) return;
    TraceRecord r;
    r.time = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
    r.pid = this_pid();
    thread_local const int64_t tid = static_cast<int64_t>(syscall(SYS_gettid));
    r.tid = tid;
    r.op = op;
    r.args = std::move(args);
    r.result = std::move(result);
    cut(r.args);
    cut(r.result);
    r.error = GetLastError();
    size_t waiting;
    {
        std::lock_guard lock(g_mutex);
        g_pending.push_back(std::move(r));
        waiting = g_pending.size();
    }
    start_flusher();
    // The writer writes on its own thread, so that the caller does not wait for the store; only
    // a caller far ahead of it writes itself.
    if (waiting >= bounds::kTracePendingMost)
        flush_now();
    else if (waiting == bounds::kTracePending)
        wake_flusher();
}

void write_pending() {
    std::vector<TraceRecord> recs = take();
    if (!recs.empty()) write_records(recs);
}

std::unique_lock<std::mutex> quiesce() {
    std::unique_lock busy(g_flusher_busy);
    flush_for_close();
    return busy;
}

}  // namespace nv::trace

namespace nv {

std::string TraceRecord::line() const {
    return op + "(" + args + ")" + (result.empty() ? "" : " = " + result);
}

void trace_flush() { trace::flush_now(); }

void trace_enable(bool on) { trace::g_enabled = on ? 1 : 0; }

namespace {
std::vector<TraceRecord> read_rows(store::Stmt& s) {
    std::vector<TraceRecord> out;
    while (s.step()) {
        TraceRecord r;
        r.seq = s.i64(0);
        r.time = s.f64(1);
        r.pid = s.i64(2);
        r.tid = s.i64(3);
        r.op = s.text(4);
        r.args = s.text(5);
        r.result = s.text(6);
        r.error = static_cast<uint32_t>(s.i64(7));
        out.push_back(std::move(r));
    }
    return out;
}
}  // namespace

int64_t trace_mark() {
    trace::flush_now();
    return store::read([] {
        auto s = store::Db::get().prepare("SELECT COALESCE(MAX(seq), 0) FROM trace");
        return s.step() ? s.i64(0) : int64_t{0};
    });
}

std::vector<TraceRecord> trace_since(int64_t mark, size_t limit) {
    trace::flush_now();
    return store::read([&] {
        auto s = store::Db::get().prepare(
            "SELECT seq, time, pid, tid, op, args, result, error FROM trace WHERE seq > ?"
            " ORDER BY seq LIMIT ?");
        s.bind(1, mark).bind(2, limit ? static_cast<int64_t>(limit) : int64_t{-1});
        return read_rows(s);
    });
}

std::vector<TraceRecord> trace_tail(size_t count) {
    trace::flush_now();
    return store::read([&] {
        auto s = store::Db::get().prepare(
            "SELECT * FROM (SELECT seq, time, pid, tid, op, args, result, error FROM trace"
            " ORDER BY seq DESC LIMIT ?) ORDER BY seq");
        s.bind(1, static_cast<int64_t>(count));
        return read_rows(s);
    });
}

void trace_clear() {
    trace::take();
    store::write([] {
        auto& db = store::Db::get();
        trace::ensure_totals(db);
        db.prepare("DELETE FROM trace").run();
        db.prepare("UPDATE meta SET v = 0 WHERE k IN ('trace_rows', 'trace_bytes')").run();
        db.give_space_back();
    });
}

}  // namespace nv
