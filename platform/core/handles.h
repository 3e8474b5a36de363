// The platform's handle table: every object a caller opens (device, registry key, event,
// module) gets a handle here and keeps it until it is closed. Tests read the table to prove
// that every call closes what it opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace nv::handles {

enum class Kind { Device, Key, Event, Module, Find, Alloc };
const char* kind_name(Kind k);

struct Object {
    explicit Object(Kind k, std::string n = {}) : kind(k), name(std::move(n)) {}
    virtual ~Object() = default;
    // Called once when the handle is closed, before the object leaves the table.
    virtual void on_close() {}
    // What the handle table shows for it; its name unless the object keeps it otherwise.
    virtual std::string label() const { return name; }
    Kind kind;
    std::string name;
};

uintptr_t insert(std::shared_ptr<Object> obj);
// The object behind a handle when it is of the kind asked, else null.
std::shared_ptr<Object> get(uintptr_t h, Kind k);
template <class T>
std::shared_ptr<T> get_as(uintptr_t h, Kind k) {
    return std::static_pointer_cast<T>(get(h, k));
}
// Takes the handle out of the table; null when it was not a handle of that kind.
std::shared_ptr<Object> remove(uintptr_t h, Kind k);
// Any handle regardless of kind (CloseHandle closes devices and events alike).
std::shared_ptr<Object> peek(uintptr_t h);
void clear();

}  // namespace nv::handles
