// The bounds the platform keeps on what the unit stores on its own account, each with the reason
// for its size. Every process that uses the unit applies the same ones, so the unit stays
// within them however many processes come and go.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nv::bounds {

// The trace keeps at most this many records on the unit, counted over every process: about the
// last few hours of a technician's session, far more than the console's `trace` shows (a slot
// of 24 bytes each in the trace's file).
inline constexpr int64_t kTraceRows = 100000;

// ... and at most this many bytes of records (their operation's name, their arguments and
// result as the call handed them over, and a head of 40 bytes each). Records are short (a call's
// arguments are rarely more than a path and a few numbers); the bound is met first only when
// long texts are traced.
inline constexpr int64_t kTraceBytes = 16 * 1024 * 1024;

// An argument or result text longer than this is shown cut, with the marker below and its full
// length: a caller may pass a value name or a buffer of megabytes, and the record only needs to
// show which call it was (it keeps a name only as far as its text reaches this bound).
inline constexpr size_t kTraceText = 1024;
inline constexpr const char* kTraceCutMarker = "...[cut: ";  // then "<n> bytes]"

// The log of the store is cut back to this size when it is checkpointed: without the bound a
// single large transaction leaves a log of its size on the unit for good.
inline constexpr int64_t kStoreLogBytes = 4 * 1024 * 1024;
// The log is kept between processes (a process that closes the unit leaves it as it is, so that
// its commits cost no sync); once a commit leaves it holding this much, the committing process's
// checkpointer moves it into the database file and starts it over, on a thread of its own. The
// first process to open the unit reads the whole log to index it, so it is kept small.
inline constexpr int64_t kStoreLogCheckpoint = 1024 * 1024;
// The most the log may hold while readers overlap: a writer that leaves it larger checkpoints it
// in full and cuts it back before its call returns (readers are waited for). A single
// transaction larger than this still passes through the log whole, and is cut back after it.
inline constexpr int64_t kStoreLogBound = 16 * 1024 * 1024;

// The unit's named events: at most this many at once, over every process (a unit's services own
// a handful; a program makes a few of its own), each with both its names of at most
// kEventNameBytes bytes (MAX_PATH UTF-16 units are at most 780 bytes of UTF-8) ...
inline constexpr int64_t kEvents = 512;
inline constexpr size_t kEventNameBytes = 800;
// ... and at most this many references to them (one per process and event it holds, whatever
// its number of handles): four processes holding every event at once.
inline constexpr int64_t kEventRefs = 4 * kEvents;

// Lower bounds for the trace's bounds when the environment lowers them (NORVANE_TRACE_ROWS,
// NORVANE_TRACE_BYTES: a unit on small storage, or a test): the console's view still has a
// screenful of records to show.
inline constexpr int64_t kTraceRowsFloor = 100;
inline constexpr int64_t kTraceBytesFloor = 64 * 1024;

}  // namespace nv::bounds
