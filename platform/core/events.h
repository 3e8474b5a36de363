// Named events, shared by every process that uses the unit through the store.
#pragma once

#include <string_view>

namespace nv::events {

// Makes the event exist as a service's own (it then outlives every handle); used when a unit
// is made.
void ensure_owned(std::u16string_view name);

}  // namespace nv::events
