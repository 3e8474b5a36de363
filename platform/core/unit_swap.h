// Replacing a unit in one piece: init makes the new unit in a staging folder inside the unit's
// folder (".init-XXXXXX"), then swaps its file system and its store in. The staging folder is
// held (an exclusive lock on it) by the process that made it for as long as it lives, and
// holds a mark once the new unit is complete and the swap may begin. Whatever stopped an init
// (a kill, a crash) is put right by the next process that opens the unit: a staging folder
// that nobody holds is carried to the end of its swap when it bears the mark, and removed when
// it does not. Nothing else in the unit's folder starts with ".init-".
#pragma once

#include <string>

namespace nv::store {

inline constexpr const char* kStagingPrefix = ".init-";
// The mark: its presence says the staging folder's store is complete and the swap has begun.
inline constexpr const char* kSwapMark = "swap";

// Makes the staging folder in dir and takes its lock; returns its path and the descriptor that
// holds the lock (closed by the caller when the staging folder is gone). Throws
// std::runtime_error when it cannot be made.
std::string make_staging(const std::string& dir, int& lockFd, unsigned mode);

// Marks the staging folder complete and swaps it in: the old file system aside, the new one in,
// the old store's log and shared memory removed, the new store renamed over the old one, the
// staging folder (with the old file system) removed. Each step can be run again where it
// stopped. Throws std::runtime_error naming the step that failed.
void swap_in(const std::string& dir, const std::string& staging);

// Settles what inits left in dir: staging folders that no live process holds are swapped in
// (marked) or removed (unmarked). A marked one that a live process holds is waited for a
// while. Throws Error when a swap was left half-done and cannot be finished here (this user
// may not write the unit, or another process holds it past the wait).
void settle_inits(const std::string& dir);

}  // namespace nv::store
