/*
 * Holds the process-wide tables of the unit's drivers and services and hands entries out by name,
 * by handle or as whole lists. Each lookup first makes sure the registered terminal has run its
 * install(), which fills the tables through the add and set functions here. Those functions only
 * take the lock and never start the installation themselves, so install() can call them freely.
 */
#include "services.h"

#include <mutex>
#include <stdexcept>
#include <vector>

#include "text.h"

namespace nv::services {

namespace {
// Guards the tables below, but not g_terminal. It is not recursive, and the searches call name(),
// events(), class_name() and window_name() while holding it, so those must not call back into a
// function here that locks.
std::mutex g_mutex;
std::vector<std::shared_ptr<StreamDriver>> g_drivers;
std::shared_ptr<OemLayer> g_oem;
// Plain pointers, not owned: a module must outlive every lookup that may return it.
std::vector<const BuiltinModule*> g_modules;
std::vector<std::shared_ptr<EventService>> g_event_services;
std::shared_ptr<PowerManager> g_power;
std::vector<std::shared_ptr<Window>> g_windows;
std::shared_ptr<DisplayDriver> g_display;
std::vector<std::shared_ptr<StateReport>> g_reports;
// Window handles: small numbers in a range of their own, one per window, fixed per process.
constexpr uintptr_t kFirstWindow = 0x10010;
constexpr uintptr_t kWindowStep = 0x10;
}  // namespace

// Set while the modules of the process are loaded, before anything runs.
Terminal* g_terminal = nullptr;

void register_terminal(Terminal* terminal) { g_terminal = terminal; }

Terminal& terminal() {
    if (!g_terminal) throw std::logic_error("no terminal is plugged into the platform");
    return *g_terminal;
}

void ensure_installed() {
    static std::once_flag once;
    // Concurrent first callers wait here until install() has finished. If it throws, the flag
    // stays unset and the next call tries again. install() must not use a lookup, which would
    // enter this same flag again.
    std::call_once(once, [] { terminal().install(); });
}

void add_stream_driver(std::shared_ptr<StreamDriver> driver) {
    std::lock_guard lock(g_mutex);
    g_drivers.push_back(std::move(driver));
}

std::shared_ptr<StreamDriver> find_stream_driver(std::u16string_view name) {
    // Must come before the lock, because install() adds its drivers under the same mutex.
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
    // The caller gets its own reference, so the layer lives on if another replaces it; null when
    // none was set.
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
    // When two services list the same event, the one added first gets it.
    for (auto& s : g_event_services)
        for (auto& e : s->events())
            if (text::fold16(e) == folded) return s;
    return nullptr;
}

std::vector<std::shared_ptr<EventService>> event_services() {
    ensure_installed();
    std::lock_guard lock(g_mutex);
    // A copy, so the caller can call the services without holding the lock.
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

namespace nv::services {

void add_window(std::shared_ptr<Window> window) {
    std::lock_guard lock(g_mutex);
    g_windows.push_back(std::move(window));
}

std::shared_ptr<Window> find_window(std::u16string_view cls, const std::u16string* name, HWND* hwnd) {
    ensure_installed();
    std::lock_guard lock(g_mutex);
    auto folded = text::fold16(cls);
    for (size_t i = 0; i < g_windows.size(); ++i) {
        auto& w = g_windows[i];
        if (text::fold16(w->class_name()) != folded) continue;
        // A null name accepts any window of the class; otherwise the name must match exactly,
        // without folding.
        if (name && w->window_name() != *name) continue;
        // The handle encodes the position: the third window (i = 2) gets 0x10010 + 2 * 0x10 =
        // 0x10030. It stays valid because windows are only ever appended.
        if (hwnd) *hwnd = reinterpret_cast<HWND>(kFirstWindow + i * kWindowStep);
        return w;
    }
    return nullptr;
}

std::shared_ptr<Window> window_of(HWND hwnd) {
    ensure_installed();
    std::lock_guard lock(g_mutex);
    auto v = reinterpret_cast<uintptr_t>(hwnd);
    // The range test comes first because the unsigned subtraction would wrap for a smaller value,
    // such as a null handle. 0x10018 leaves a remainder of 8 and is refused.
    if (v < kFirstWindow || (v - kFirstWindow) % kWindowStep) return nullptr;
    size_t i = (v - kFirstWindow) / kWindowStep;
    return i < g_windows.size() ? g_windows[i] : nullptr;
}

void set_display_driver(std::shared_ptr<DisplayDriver> d) {
    std::lock_guard lock(g_mutex);
    g_display = std::move(d);
}

std::shared_ptr<DisplayDriver> display_driver() {
    ensure_installed();
    std::lock_guard lock(g_mutex);
    return g_display;
}

}  // namespace nv::services

namespace nv::services {

void add_state_report(std::shared_ptr<StateReport> report) {
    std::lock_guard lock(g_mutex);
    g_reports.push_back(std::move(report));
}

std::vector<std::shared_ptr<StateReport>> state_reports() {
    ensure_installed();
    std::lock_guard lock(g_mutex);
    return g_reports;
}

}  // namespace nv::services
