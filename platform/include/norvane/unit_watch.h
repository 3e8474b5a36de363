// The host calls a watcher of the unit uses (the panel): whether the unit is there, which one,
// and whether anything was committed to it since the last look.
#ifndef NORVANE_UNIT_WATCH_H
#define NORVANE_UNIT_WATCH_H

#include <cstdint>
#include <optional>

#include "norvane/host.h"

namespace nv {

// ---- Watching the unit ------------------------------------------------------------------
// What a watcher of the unit of terminal_dir() compares between two looks, with no connection
// or open file of its own. The store file standing in the unit's folder: nullopt when there is
// none (no unit made, or removed); another file than before means the unit was made again.
struct UnitFile {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const UnitFile&) const = default;
};
NV_HOST_API std::optional<UnitFile> unit_file();
// A mark of what is committed to the unit, read through this process's connection (opened if
// need be): it moves with every commit of any process, this one's included. Compared only with
// the mark before it; nullopt when the unit cannot be opened. A watcher that finds another
// unit file calls platform_reset() first, so the mark is the new unit's.
struct UnitMark {
    int64_t version = 0;  // the store's data version (moves with other connections' commits)
    uint32_t change = 0, frame = 0, salt = 0;  // where the log's shared index stands, when mapped
    int64_t trace = 0;  // the newest record of the unit's trace (records change no file the kernel reports)
    bool operator==(const UnitMark&) const = default;
};
NV_HOST_API std::optional<UnitMark> unit_mark();

}  // namespace nv

#endif
