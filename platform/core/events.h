// Named events, shared by every process that uses the unit through the store.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace nv::events
