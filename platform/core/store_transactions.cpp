// The store's transactions: one per process at a time, nested calls joining the outer one; the
// wait for a store another process holds; the work that waits for a commit.
#include "store_detail.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace nv::store {

namespace {
std::atomic<int64_t> g_wait_ms{-1};

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
}  // namespace

namespace detail {

// SQLite reports a busy or locked database only when its own wait ran out; the platform goes
// on waiting, up to the store's wait limit, since a store another process holds for a moment is
// not a failure of the caller's operation. One that is held for longer fails the call with
// "busy", so that a process that hangs while it holds the store does not hang every other.
bool busy(int rc) {
    int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool Wait::again() {
    if (std::chrono::steady_clock::now() - start_ >= wait_limit()) return false;
    pause_briefly();
    return true;
}

void forget_wait_limit() { g_wait_ms = -1; }

}  // namespace detail

using detail::busy;
using detail::Wait;

std::chrono::milliseconds wait_limit() {
    int64_t ms = g_wait_ms.load();
    if (ms < 0) {
        ms = 30000;
        if (const char* v = std::getenv("NORVANE_STORE_WAIT_MS"); v && *v) {
            char* end = nullptr;
            long long n = std::strtoll(v, &end, 10);
            if (end && *end == 0 && n >= 0) ms = n;
        }
        g_wait_ms = ms;
    }
    return std::chrono::milliseconds(ms);
}

void Db::after_commit(std::function<void()> work) {
    std::lock_guard lock(mutex);
    if (depth == 0) {
        work();
        return;
    }
    after_commit_.push_back(std::move(work));
}

namespace {
// Runs a transaction's own statement, kept prepared; a busy store is waited for, and a failure
// reads as it would from exec.
void control(Db& db, const char* sql) {
    auto s = db.prepare(sql);
    Wait wait;
    for (;;) {
        int rc = sqlite3_step(s.raw());
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
            sqlite3_reset(s.raw());
            return;
        }
        std::string msg = sqlite3_errmsg(db.raw());
        sqlite3_reset(s.raw());
        if (busy(rc) && wait.again()) continue;
        throw Error("store: " + msg, cause_of(rc, db.raw(), db.dir()));
    }
}
}  // namespace

void begin(bool w) {
    Db& db = Db::get();
    // A unit replaced underneath this process (init --force) is never read or written again:
    // what this process would write would land in a store nobody sees. A run of reads looks at
    // the unit's path once per kIdentityLook, not once per read.
    if (w || db.identity_due()) db.check_current();
    if (w && db.read_only()) {
        Cause c = db.read_only_cause();
        throw Error("the unit at " + db.dir() + " can only be read now" +
                        (c == Cause::ReadOnlyMedia ? " (its storage is read-only)"
                         : c == Cause::Full        ? " (its storage is full)"
                                                   : " (its files belong to another user)"),
                    c);
    }
    // The statements are kept prepared: a transaction is the platform's commonest step.
    control(db, w ? "BEGIN IMMEDIATE" : "BEGIN");
    db.depth = 1;
    db.in_write = w;
    // With the write lock held the shared index stands at the last commit of any process.
    db.write_began_ = w ? db.commit_stamp() : std::nullopt;
}

void commit() {
    Db& db = Db::get();
    control(db, "COMMIT");
    db.depth = 0;
    db.in_write = false;
    // A commit that moved the index's transaction counter by exactly one was this one alone (a
    // commit of another process after it moves the counter again): it extends this
    // connection's run of commits, or starts a new one.
    if (auto pre = db.write_began_) {
        db.write_began_.reset();
        auto post = db.commit_stamp();
        if (post && post->change == pre->change + 1) {
            if (!(db.own_to_ && *db.own_to_ == *pre)) db.own_from_ = pre;
            db.own_to_ = post;
        }
        if (post) db.bound_log(post->frame);
    }
    // What waited for the commit runs now, each piece outside any transaction; a piece may queue
    // more, which runs in turn.
    while (!db.after_commit_.empty()) {
        auto work = std::move(db.after_commit_);
        db.after_commit_.clear();
        for (auto& w : work) {
            try {
                w();
            } catch (const std::exception&) {
                // The caller's change is committed and stands; what followed it failed on its
                // own (a store gone busy or away) and is not the caller's failure.
            }
        }
    }
}

void rollback() {
    Db& db = Db::get();
    sqlite3_exec(db.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
    ++db.rollbacks;
    db.depth = 0;
    db.in_write = false;
    db.after_commit_.clear();
    db.write_began_.reset();
}


}  // namespace nv::store
