#include "trace.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "norvane/host.h"
#include "store.h"

namespace nv::trace {

namespace {

constexpr int64_t kKeep = 200000;  // records kept on the unit; older ones are dropped
constexpr size_t kPendingMax = 512;

std::atomic<int> g_enabled{-1};
std::mutex g_mutex;
std::vector<TraceRecord> g_pending;
int64_t g_written_since_prune = 0;

struct Flusher {
    std::mutex m;
    std::condition_variable cv;
    std::thread thread;
    bool stop = false;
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
    auto ins = db.prepare(
        "INSERT INTO trace(time, pid, tid, op, args, result, error) VALUES(?,?,?,?,?,?,?)");
    for (auto& r : recs) {
        ins.bind(1, r.time).bind(2, r.pid).bind(3, r.tid).bind(4, r.op).bind(5, r.args);
        ins.bind(6, r.result).bind(7, static_cast<int64_t>(r.error));
        ins.run();
    }
    g_written_since_prune += static_cast<int64_t>(recs.size());
    if (g_written_since_prune > 5000) {
        g_written_since_prune = 0;
        db.prepare("DELETE FROM trace WHERE seq <= (SELECT MAX(seq) FROM trace) - ?")
            .bind(1, kKeep)
            .run();
    }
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

void stop_flusher() {
    if (!g_flusher) return;
    if (g_flusher->owner == getpid()) {
        {
            std::lock_guard lock(g_flusher->m);
            g_flusher->stop = true;
        }
        g_flusher->cv.notify_all();
        if (g_flusher->thread.joinable()) g_flusher->thread.join();
    } else if (g_flusher->thread.joinable()) {
        g_flusher->thread.detach();  // a forked child never ran this thread
    }
    flush_now();
}

void start_flusher() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_flusher = new Flusher;
        g_flusher->owner = getpid();
        g_flusher->thread = std::thread([f = g_flusher] {
            std::unique_lock lock(f->m);
            while (!f->stop) {
                f->cv.wait_for(lock, std::chrono::milliseconds(100));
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
    r.pid = getpid();
    thread_local const int64_t tid = static_cast<int64_t>(syscall(SYS_gettid));
    r.tid = tid;
    r.op = op;
    r.args = std::move(args);
    r.result = std::move(result);
    r.error = GetLastError();
    bool full;
    {
        std::lock_guard lock(g_mutex);
        g_pending.push_back(std::move(r));
        full = g_pending.size() >= kPendingMax;
    }
    start_flusher();
    if (full) flush_now();
}

void write_pending() {
    std::vector<TraceRecord> recs = take();
    if (!recs.empty()) write_records(recs);
}

std::unique_lock<std::mutex> quiesce() {
    std::unique_lock busy(g_flusher_busy);
    flush_now();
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
    store::write([] { store::Db::get().prepare("DELETE FROM trace").run(); });
}

}  // namespace nv
