// Named events, shared by every process that uses the unit through the unit's events file
// (terminal.events, beside the store; see events_store.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nv::events {

// The unit's events table has no free entry for another event, or for another process's
// reference to one, even after what killed processes held was given back.
class TableFull : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Table;

// One process's reference to one named event: where the event stands in the events file this
// process mapped. While the reference is held the event keeps its entry.
struct Held {
    std::shared_ptr<Table> table;
    uint32_t slot = 0;
    bool manual = false;
};

// Where the names of the services' own events come from (the plug-ins' services, set by the
// platform at its start): an events file made anew (a unit of an older build, a file of
// another layout) holds them from its making.
void set_owned_names(std::vector<std::u16string> (*names)());

// Makes the event exist as a service's own (it then outlives every handle); used when a unit
// is made.
void ensure_owned(std::u16string_view name);

// Opens the event with the folded name fold, or makes it (name as given, manual or auto reset,
// its initial state) when there is none, and takes one reference to it for this process;
// existed says which. An event that only processes killed since held is gone first. Throws
// TableFull when there is no room, store::Error when the unit cannot be used.
Held create(const std::string& fold, const std::string& name, bool manual, bool signalled, bool& existed);
// Opens the existing event and takes one reference; nullopt when there is none.
std::optional<Held> open(const std::string& fold);
// Gives the reference back; an event no service owns goes with its last one.
void drop(const Held& held);
// Sets the event (counting the signal) or resets it.
void set_signalled(const Held& held, bool signalled);
// Takes the signal when the event is set; an auto-reset event is reset by the taking.
bool take(const Held& held);

// Gives back every reference a process that is no longer running held (killed before it closed
// its handles), and removes the events that leaves without a reference or an owner. True when a
// dead process was found.
bool reclaim();

// Every event of the unit, by name.
struct Row {
    std::string name;
    bool signalled = false;
    int64_t count = 0;
    bool owned = false;
};
std::vector<Row> all();

// Lets go of this process's mapping of the unit's events file (the unit is being closed).
void release();

}  // namespace nv::events
