// Named events, shared by every process that uses the unit through the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv::events {

// Makes the event exist as a service's own (it then outlives every handle); used when a unit
// is made.
void ensure_owned(std::u16string_view name);

// Inside a write transaction: this process takes, or gives back, one reference to the event
// with the folded name fold; the event's count of open handles follows.
void add_ref(const std::string& fold);
void drop_ref(const std::string& fold);

// Inside a write transaction: gives back every reference a process that is no longer running
// held (killed before it closed its handles), and removes the events that leaves without a
// reference or an owner. With fold, that event is counted again too (its count may come from
// a build that kept no references); without, every event is. True when a dead process was found.
bool reclaim(const std::string* fold = nullptr);

// The rows of the events, by folded name; each runs inside a transaction of the caller's.
// Whether the event is manual-reset; nullopt when there is no such event.
std::optional<bool> manual_of(const std::string& fold);
// Makes an event that no one holds yet (inside a write).
void insert(const std::string& fold, const std::string& name, bool manual, bool signalled);
// Sets the event (counting the signal) or resets it (inside a write).
void set_signalled(const std::string& fold, bool signalled);
// Takes the signal when the event is set; an auto-reset event is reset by the taking (inside a
// write). False when it is not set, or there is no such event.
bool take(const std::string& fold, bool manual);
// Every event of the unit, by name.
struct Row {
    std::string name;
    bool signalled = false;
    int64_t count = 0;
    bool owned = false;
};
std::vector<Row> all();

}  // namespace nv::events
