// The store's write-ahead log: where its shared index stands (the commit stamps), making what
// was committed durable with as few syncs as can be, and keeping the log to its bound.
#include "store_detail.h"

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
    // log (word 4) and the log's first salt (word 8), which changes when the log starts over.
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    return Stamp{index_[2], index_[4], index_[8]};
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
    // A log that holds no frame (made afresh, or started over once a checkpoint had copied all of
    // it) leaves every commit in the database file, and the checkpoint that copied them there
    // synced that file before the log could start over; a unit whose last connection closed
    // had its log checkpointed the same way. A process that has written nothing, and found
    // nothing written since, syncs nothing.
    if (auto stamp = commit_stamp(); stamp && stamp->frame == 0) {
        synced_changes_ = changes;
        synced_version_ = version;
        return;
    }
    // Every commit is in the write-ahead log already; one sync of the log puts all of them on
    // storage. Without a log file (nothing written yet) a synced commit does the same.
    sqlite3_file* wal = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) == SQLITE_OK && wal &&
        wal->pMethods) {
        if (wal->pMethods->xSync(wal, SQLITE_SYNC_FULL) == SQLITE_OK) {
            ++syncs_;
            synced_changes_ = changes;
            synced_version_ = version;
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

void Db::bound_log(uint32_t frames) {
    // Cheap first: no page is larger than 64 KiB, so a log of fewer frames than the bound holds
    // of those is within it whatever the store's page size.
    if (static_cast<int64_t>(frames) * (65536 + 24) + 32 <= bounds::kStoreLogBound) return;
    // A store's page size is fixed once it holds a page: asked once per connection (the caller
    // holds the store's lock).
    static uint64_t page_of = 0;
    static int64_t page = 4096;
    if (page_of != serial_) {
        auto s = prepare("PRAGMA page_size");
        if (s.step()) page = s.i64(0);
        page_of = serial_;
    }
    if (static_cast<int64_t>(frames) * (page + 24) + 32 <= bounds::kStoreLogBound) return;
    // Readers that overlap without a pause keep every passive checkpoint from starting the log
    // over. Past its bound the writer checkpoints it in full and cuts it back, waiting (as for
    // any busy store) for the readers of the log to move on; new readers then read the
    // database file. A checkpoint that cannot finish in the wait is tried after the next commit.
    sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    ++log_cuts_;
}

}  // namespace nv::store
