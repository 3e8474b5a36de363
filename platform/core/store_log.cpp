// The store's write-ahead log: where its shared index stands (the commit stamps), making what
// was committed durable with as few syncs as can be, and keeping the log small (the
// checkpointer) and within its bound. The log stays when a process closes the unit: a process
// that writes and flushes nothing makes no sync, and every commit in the log survives the
// process (a kill included) as it does a close.
#include "store_detail.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "bounds.h"

namespace nv::store {

int64_t Db::data_version() {
    auto s = prepare("PRAGMA data_version");
    return s.step() ? s.i64(0) : 0;
}

std::optional<Db::Stamp> Db::commit_stamp() {
    // A reader that may not write the unit maps no shared index: mapping it would make the
    // shared-memory file in the unit's folder, as the reader's, and the owner could no longer
    // write. Its fault checks ask the data version instead.
    if (read_only()) return std::nullopt;
    if (!index_) {
        // The shared index is mapped by the connection already (the store is in WAL mode); asking
        // the file for its first region again hands back that mapping.
        sqlite3_file* f = nullptr;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f ||
            !f->pMethods || f->pMethods->iVersion < 2 || !f->pMethods->xShmMap)
            return std::nullopt;
        void volatile* region = nullptr;
        if (f->pMethods->xShmMap(f, 0, 32768, 0, &region) != SQLITE_OK || !region) return std::nullopt;
        index_ = static_cast<const volatile uint32_t*>(region);
    }
    // The index's header: a counter of write transactions (word 2), the last valid frame of the
    // log (word 4) and the log's two salts (words 8 and 9), which change when the log starts
    // over. A writer changes the header's second copy (words 12 to 23) first and then the first:
    // read first copy first, the two are equal only when neither was read half-changed, and a
    // stamp made of the words of two headers could pass a log that started over for one whose
    // frames were synced.
    for (int tries = 0; tries < 100; ++tries) {
        uint32_t first[12], second[12];
        for (int i = 0; i < 12; ++i) first[i] = index_[i];
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        for (int i = 0; i < 12; ++i) second[i] = index_[12 + i];
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (std::memcmp(first, second, sizeof first) != 0) continue;
        // A header not yet made (its isInit byte, at byte 12, unset) names no state of the log.
        if (reinterpret_cast<const uint8_t*>(first)[12] == 0) return std::nullopt;
        return Stamp{first[2], first[4], first[8], first[9]};
    }
    return std::nullopt;  // a writer kept changing it: nothing can be concluded from it
}

// ---- the mark of what is on storage, shared by the unit's processes -------------------------

// Beside the log (terminal.db-synced): the log's life (its two salts) and the last of its frames
// that a sync of any process put on storage, so that a process whose first flush finds nothing
// committed past that frame syncs nothing. Two words, each changed atomically: the life, then
// the frame with the life's second salt beside it, so that a reader that finds the two words of
// different syncs finds them naming different lives and takes nothing from them. Made as
// zeros, which name no log that holds a frame. A mark that is lost (the file cannot be had, it
// was made again, a process died while changing it) only makes a flush sync once more; a mark
// is only ever moved by a process after its sync returned, to a frame that sync covered.
struct SyncedMark {
    char magic[8];
    std::atomic<uint64_t> life;  // first salt << 32 | second salt
    std::atomic<uint64_t> upto;  // second salt << 32 | the frame
};

namespace {

constexpr char kMarkMagic[8] = {'N', 'V', 'S', 'Y', 'N', 'C', 'D', '1'};
constexpr size_t kMarkBytes = 4096;
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the mark is shared between processes");
static_assert(sizeof(SyncedMark) <= kMarkBytes);

uint64_t life_of(const Db::Stamp& s) { return uint64_t{s.salt} << 32 | s.salt2; }
uint64_t upto_of(const Db::Stamp& s) { return uint64_t{s.salt2} << 32 | s.frame; }

// Whether a sync that found the log at synced left nothing of it as it stands now unsynced: the
// same life of the log, grown no further.
bool covers(const Db::Stamp& synced, const Db::Stamp& now) {
    return synced.salt == now.salt && synced.salt2 == now.salt2 && now.frame <= synced.frame;
}

}  // namespace

SyncedMark* Db::synced_mark() {
    if (mark_tried_) return synced_mark_;
    mark_tried_ = true;
    if (read_only() || replaced_) return nullptr;
    const std::string path = store_path(dir_) + kLogSyncedSuffix;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (usable && st.st_size == 0) {
        take_store_mode(fd, dir_);
        usable = ::ftruncate(fd, static_cast<off_t>(kMarkBytes)) == 0;
    } else if (usable) {
        usable = st.st_size == static_cast<off_t>(kMarkBytes);
    }
    void* map = usable ? ::mmap(nullptr, kMarkBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);  // the mapping stays without it
    if (map == MAP_FAILED) return nullptr;
    auto* mark = static_cast<SyncedMark*>(map);
    if (std::memcmp(mark->magic, kMarkMagic, sizeof kMarkMagic) != 0) {
        // Made just now (by this process or another one), or not a mark of this layout: whatever
        // it holds is not taken for a mark.
        mark->life.store(0, std::memory_order_relaxed);
        mark->upto.store(0, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        std::memcpy(mark->magic, kMarkMagic, sizeof kMarkMagic);
    }
    synced_mark_ = mark;
    return mark;
}

bool Db::synced_elsewhere(const Stamp& stamp) {
    SyncedMark* mark = synced_mark();
    if (!mark) return false;
    const uint64_t life = mark->life.load(std::memory_order_acquire);
    const uint64_t upto = mark->upto.load(std::memory_order_acquire);
    // The two words of one sync name the same second salt; words of two syncs of different lives
    // do not, and are taken for no sync.
    if (static_cast<uint32_t>(life) != upto >> 32) return false;
    const Stamp synced{0, static_cast<uint32_t>(upto), static_cast<uint32_t>(life >> 32), static_cast<uint32_t>(life)};
    return covers(synced, stamp);
}

void Db::note_synced(const Stamp& stamp) {
    SyncedMark* mark = synced_mark();
    if (!mark || stamp.frame == 0) return;
    const uint64_t life = life_of(stamp), upto = upto_of(stamp);
    uint64_t seen = mark->upto.load(std::memory_order_acquire);
    for (;;) {
        // A mark of this life that reaches as far already stays (a sync of another process
        // covered more); one of another life is replaced.
        if (synced_elsewhere(stamp)) return;
        mark->life.store(life, std::memory_order_release);
        if (mark->upto.compare_exchange_weak(seen, upto, std::memory_order_acq_rel)) return;
    }
}

void Db::close_mark() {
    if (synced_mark_) ::munmap(synced_mark_, kMarkBytes);
    synced_mark_ = nullptr;
    mark_tried_ = false;
}

sqlite3_file* Db::open_log() {
    if (!detail::names_file(store_path(dir_), dev_, ino_)) return nullptr;
    sqlite3_vfs* vfs = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || !vfs) return nullptr;
    auto* f = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
    if (!f) return nullptr;
    std::memset(f, 0, static_cast<size_t>(vfs->szOsFile));
    // The log's name as the connection knows it (it lives as long as the connection). Without
    // SQLITE_OPEN_CREATE the file must be there, and its sync is not taken for a new file's.
    sqlite3_filename log = sqlite3_filename_wal(sqlite3_db_filename(db_, "main"));
    int out = 0;
    if (!log || vfs->xOpen(vfs, log, f, SQLITE_OPEN_READWRITE | SQLITE_OPEN_WAL, &out) != SQLITE_OK) {
        if (f->pMethods) f->pMethods->xClose(f);
        sqlite3_free(f);
        return nullptr;
    }
    return f;
}

void Db::close_log() {
    if (!log_file_) return;
    if (log_file_->pMethods) log_file_->pMethods->xClose(log_file_);
    sqlite3_free(log_file_);
    log_file_ = nullptr;
}

void Db::sync() {
    std::lock_guard lock(mutex);
    if (depth > 0) throw Error("sync inside a transaction");
    // Nothing to do when neither this process nor another one committed since the last sync:
    // everything committed is on storage already. Commits of this process are counted by the
    // rows they changed, those of other processes by the data version. Reads, keys opened for
    // writing without a change change neither.
    int64_t changes = total_changes();
    int64_t version = data_version();
    if (changes == synced_changes_ && version == synced_version_) return;
    // Nothing in the log is waiting to be made durable when it holds no frame (made afresh, or
    // started over once a checkpoint had copied all of it: every commit then lies in the
    // database file, which that checkpoint synced before the log could start over), or when it
    // has neither grown nor started over since this connection's last sync (a change that wrote
    // no page, such as a value written again as it stands, counts as a change all the same), or
    // since the last sync of any process of the unit (the mark beside the log): a short process
    // that only reads and flushes syncs nothing its peers synced already.
    const auto stamp = commit_stamp();
    if (stamp && (stamp->frame == 0 || (synced_stamp_ && covers(*synced_stamp_, *stamp)) ||
                  synced_elsewhere(*stamp))) {
        synced_changes_ = changes;
        synced_version_ = version;
        return;
    }
    // Every commit is in the write-ahead log already; one sync of the log puts all of them on
    // storage. Without a log file (nothing written yet) a synced commit does the same.
    sqlite3_file* wal = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) == SQLITE_OK && wal &&
        wal->pMethods) {
        // SQLite's own sync of the log also syncs the unit's folder, the first time in each
        // process (its open of the log may have made the file, and it cannot tell). The folder
        // needs it once, when the file is made: the commit that writes a log's header syncs it,
        // the folder with it, before any frame is written, so a log that holds commits is in the
        // folder for good. Kept when the connection closes, the log is the same file from one
        // process to the next, so it is synced through a handle of this connection's own that
        // makes no file (opened while the store at the unit's path is this connection's: the
        // log at that path is then the one it writes).
        if (!log_file_ && !read_only() && !replaced_) log_file_ = open_log();
        sqlite3_file* through = log_file_ && !replaced_ ? log_file_ : wal;
        int rc = through->pMethods->xSync(through, SQLITE_SYNC_FULL);
        if (rc == SQLITE_OK) {
            ++syncs_;
            synced_changes_ = changes;
            synced_version_ = version;
            synced_stamp_ = stamp;  // read before the sync: everything up to it is on storage
            if (stamp) note_synced(*stamp);
            return;
        }
    }
    exec("PRAGMA synchronous=FULL");
    try {
        write([&] { prepare("UPDATE meta SET v = v + 1 WHERE k = 'flushes'").run(); });
    } catch (...) {
        exec("PRAGMA synchronous=NORMAL");
        throw;
    }
    exec("PRAGMA synchronous=NORMAL");
    ++syncs_;
    // The counter's own change is on storage with the rest.
    synced_changes_ = total_changes();
    synced_version_ = data_version();
}

namespace detail {

bool start_log(sqlite3* db) {
    int rc = sqlite3_exec(db,
                          "BEGIN IMMEDIATE;"
                          " INSERT INTO meta(k, v) VALUES('log_starts', 1) ON CONFLICT(k) DO UPDATE SET v = v + 1;"
                          " COMMIT",
                          nullptr, nullptr, nullptr);
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc == SQLITE_OK;
}

}  // namespace detail

// The checkpointer of one connection: a thread, started on the first commit that finds the log
// at bounds::kStoreLogCheckpoint, with a connection of its own to the same store file. Woken
// after such a commit, it moves what it can of the log into the database file (a passive
// checkpoint: it waits for nobody, and leaves what a reader still reads) and, when that was all
// of it, starts the log over with a frame of its own (detail::start_log), so that the sync of the
// new log's header is made here too. Wakes that come while it works are one more round. When
// the connection closes, a round still asked for is run before the thread ends: in a run of
// short processes the one that found the log full empties it.
class Checkpointer {
public:
    Checkpointer(std::string path, uint64_t dev, uint64_t ino)
        : path_(std::move(path)), dev_(dev), ino_(ino), pid_(::getpid()) {}
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    ~Checkpointer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (!thread_.joinable()) return;
        // A process forked from the one that started the thread has no such thread.
        if (::getpid() == pid_) thread_.join();
        else thread_.detach();
    }

    void wake() {
        std::lock_guard lock(mutex_);
        if (stop_ || ::getpid() != pid_) return;
        due_ = true;
        if (!thread_.joinable()) {
            // The thread takes no signal: they stay with the process's own threads, as before
            // it was started.
            sigset_t all, old;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &old);
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                due_ = false;  // no thread to be had: the log's bound still holds it
            }
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
            return;
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return due_ || stop_; });
            if (due_) {
                due_ = false;
                lock.unlock();
                checkpoint();
                lock.lock();
                continue;
            }
            if (stop_) break;
        }
        lock.unlock();
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    // Opens the thread's connection as the platform's connections are set up for the log: no
    // checkpoint at its close, none after its commits, syncs only where a checkpoint needs them.
    // It must be the store the connection that started it opened: the store is read once (which
    // opens its log beside it) before the unit's path is looked at.
    bool open() {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db);
            return false;
        }
        sqlite3_busy_timeout(db, 1000);
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        const std::string setup = "PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0; PRAGMA journal_size_limit=" +
                                  std::to_string(bounds::kStoreLogBytes) + "; PRAGMA schema_version;";
        if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
            !detail::names_file(path_, dev_, ino_)) {
            sqlite3_close_v2(db);
            return false;
        }
        db_ = db;
        return true;
    }

    // A round: what the log holds is moved into the database file while the process's callers go
    // on (a passive checkpoint waits for nobody); when all of it was, the log is started over.
    // A writer that commits in between keeps the log from starting over: the round ends, and
    // SQLite's own checkpoint after a commit (at 1,000 pages) catches a writer that never pauses.
    void checkpoint() {
        if (!db_ && !open()) return;
        int log = 0, moved = 0;
        int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, &log, &moved);
        if (rc == SQLITE_OK && log > 0 && moved == log) detail::start_log(db_);
    }

    const std::string path_;
    const uint64_t dev_, ino_;
    const pid_t pid_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false, stop_ = false;
    std::thread thread_;
    sqlite3* db_ = nullptr;  // the thread's own
};

void CheckpointerStop::operator()(Checkpointer* c) const { delete c; }

void Db::start_log() {
    std::lock_guard lock(mutex);
    if (depth > 0 || read_only()) return;
    detail::start_log(db_);
}

void Db::bound_log(uint32_t frames) {
    // The page size is read once per connection (a store's page size does not change).
    if (page_size_ == 0) {
        auto s = prepare("PRAGMA page_size");
        page_size_ = s.step() ? s.i64(0) : 4096;
    }
    const int64_t bytes = static_cast<int64_t>(frames) * (page_size_ + 24) + 32;
    // The log started over since the last wake (fewer frames than then): the next wake is at
    // the first step again.
    if (frames < woken_at_) woken_at_ = 0;
    if (bytes < bounds::kStoreLogCheckpoint) return;
    if (bytes <= bounds::kStoreLogBound) {
        // A store made by init is moved into its file when init closes it.
        if (created_ || replaced_) return;
        // Once per step of the log's growth: while writers keep at it without a pause (this
        // process's among them) a round rarely finds the moment to start the log over, and a
        // round after every commit would sync the store over and over for little.
        const int64_t step = bounds::kStoreLogCheckpoint / (page_size_ + 24);
        if (woken_at_ > 0 && frames < woken_at_ + step) return;
        woken_at_ = frames;
        if (!checkpointer_) checkpointer_.reset(new Checkpointer(store_path(dir_), dev_, ino_));
        checkpointer_->wake();
        return;
    }
    // Readers that overlap without a pause keep every passive checkpoint from starting the log
    // over. Past its bound the writer checkpoints it in full and cuts it back, waiting (as for
    // any busy store) for the readers of the log to move on; new readers then read the
    // database file. A checkpoint that cannot finish in the wait is tried after the next commit.
    // The log is started again here, so its header's sync is this writer's too.
    if (sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK)
        detail::start_log(db_);
    ++log_cuts_;
}

}  // namespace nv::store
