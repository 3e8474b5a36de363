/*
 * Holds the process-wide tables through which platform calls find drivers, modules, event
 * services, the OEM layer and the power manager. Lookups first run the terminal's install once,
 * then read under g_mutex; the add and set functions only lock and store. Names are compared
 * folded, and the earliest registration wins.
 */
#include "services.h"

#include <mutex>
#include <vector>

#include "text.h"

namespace nv::services {

namespace {
std::mutex g_mutex;
std::vector<std::shared_ptr<StreamDriver>> g_drivers;
std::shared_ptr<OemLayer> g_oem;
// Not owned: a module must outlive every use of the pointer that a lookup hands out.
std::vector<const BuiltinModule*> g_modules;
std::vector<std::shared_ptr<EventService>> g_event_services;
std::shared_ptr<PowerManager> g_power;
}  // namespace

void ensure_installed() {
    // Lookups call this before locking g_mutex, since an install that registers through the add
    // and set functions needs that mutex itself. Install must not call a lookup, which would wait
    // on this same flag. If it throws, the next lookup tries again.
    static std::once_flag once;
    std::call_once(once, [] { nv::terminal::install(); });
}

void add_stream_driver(std::shared_ptr<StreamDriver> driver) {
    std::lock_guard lock(g_mutex);
    g_drivers.push_back(std::move(driver));
}

std::shared_ptr<StreamDriver> find_stream_driver(std::u16string_view name) {
    ensure_installed();
    std::lock_guard lock(g_mutex);
    auto folded = text::fold16(name);
    for (auto& d : g_drivers)
        if (text::fold16(d->name()) == folded) return d;
    return nullptr;
}

void set_oem_layer(std::shared_ptr<OemLayer> oem) {
    std::lock_guard lock(g_mutex);
    g_oem = std::move(oem);
}

std::shared_ptr<OemLayer> oem_layer() {
    ensure_installed();
    std::lock_guard lock(g_mutex);
    return g_oem;
}

}  // namespace nv::services

namespace nv::services {

void add_builtin_module(const BuiltinModule* module) {
    std::lock_guard lock(g_mutex);
    g_modules.push_back(module);
}

const BuiltinModule* find_builtin_module(std::u16string_view name) {
    ensure_installed();
    std::lock_guard lock(g_mutex);
    auto folded = text::fold16(name);
    for (auto* m : g_modules)
        if (text::fold16(m->name) == folded) return m;
    return nullptr;
}

}  // namespace nv::services

namespace nv::services {

void add_event_service(std::shared_ptr<EventService> service) {
    std::lock_guard lock(g_mutex);
    g_event_services.push_back(std::move(service));
}

std::shared_ptr<EventService> find_event_service(std::u16string_view event) {
    ensure_installed();
    std::lock_guard lock(g_mutex);
    auto folded = text::fold16(event);
    for (auto& s : g_event_services)
        for (auto& e : s->events())
            if (text::fold16(e) == folded) return s;
    return nullptr;
}

std::vector<std::shared_ptr<EventService>> event_services() {
    ensure_installed();
    std::lock_guard lock(g_mutex);
    // A copy, so the caller can walk it without the lock while others register.
    return g_event_services;
}

void set_power_manager(std::shared_ptr<PowerManager> pm) {
    std::lock_guard lock(g_mutex);
    g_power = std::move(pm);
}

std::shared_ptr<PowerManager> power_manager() {
    ensure_installed();
    std::lock_guard lock(g_mutex);
    return g_power;
}

}  // namespace nv::services
