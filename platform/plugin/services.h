// The plug-in interface: the small interfaces through which the platform reaches the unit's
// drivers and services. The virtual terminal implements them; it registers itself (Terminal,
// below) when its module is loaded, and plugs its drivers and services in when the platform
// first needs one. Neither side names the other: both see only this header and the core.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvane/platform.h"

namespace nv::services {

// A stream driver opened by device name ("MIS1:"): open, I/O control, close.
class StreamDriver {
public:
    virtual ~StreamDriver() = default;
    virtual std::u16string name() const = 0;
    // One open instance; its io_control sets the last-error value when it fails.
    class Instance {
    public:
        virtual ~Instance() = default;
        virtual BOOL io_control(DWORD code, const void* in, DWORD inSize, void* out,
                                DWORD outSize, DWORD* returned) = 0;
    };
    // Null with the last-error value set when the driver refuses the open.
    virtual std::unique_ptr<Instance> open(DWORD access, DWORD share) = 0;
};

// The kernel's OEM layer: answers KernelIoControl codes.
class OemLayer {
public:
    virtual ~OemLayer() = default;
    // Sets the last-error value when it fails.
    virtual BOOL io_control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                            DWORD* returned) = 0;
    // The kernel memory the boot loader and the operating system leave at fixed addresses;
    // false outside the mapped regions.
    virtual bool read_memory(DWORD address, void* out, DWORD size) = 0;
};

// A module that the terminal itself provides ("iphlpapi.dll", "btdrt.dll"): found by the
// loader before any file, its exports answered from this table.
struct BuiltinModule {
    std::u16string name;
    std::map<std::string, FARPROC> exports;
};
void add_builtin_module(const BuiltinModule* module);
const BuiltinModule* find_builtin_module(std::u16string_view name);

// A service that waits on a named event: told, on the signalling thread, each time the event is
// set. A service owns its events: they exist from the moment the unit starts.
class EventService {
public:
    virtual ~EventService() = default;
    virtual std::vector<std::u16string> events() const = 0;
    // The event was set; returns whether the service took the signal (an auto-reset event is
    // then back to non-signalled).
    virtual bool signalled(std::u16string_view event) = 0;
};
void add_event_service(std::shared_ptr<EventService> service);
std::shared_ptr<EventService> find_event_service(std::u16string_view event);
std::vector<std::shared_ptr<EventService>> event_services();

// The power manager: system power states.
class PowerManager {
public:
    virtual ~PowerManager() = default;
    // ERROR_SUCCESS or an error code.
    virtual DWORD set_state(std::u16string_view state, DWORD flags, DWORD options) = 0;
};
void set_power_manager(std::shared_ptr<PowerManager> pm);
std::shared_ptr<PowerManager> power_manager();

// A window of another program (the shell's task bar): found by class, sent or posted messages.
class Window {
public:
    virtual ~Window() = default;
    virtual std::u16string class_name() const = 0;
    virtual std::u16string window_name() const = 0;
    virtual LRESULT message(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};
void add_window(std::shared_ptr<Window> window);
// The window and its handle value; null when none matches.
std::shared_ptr<Window> find_window(std::u16string_view cls, const std::u16string* name, HWND* hwnd);
std::shared_ptr<Window> window_of(HWND hwnd);

// The display driver.
class DisplayDriver {
public:
    virtual ~DisplayDriver() = default;
    virtual LONG change(const DEVMODEW& mode, DWORD flags) = 0;
};
void set_display_driver(std::shared_ptr<DisplayDriver> d);
std::shared_ptr<DisplayDriver> display_driver();

void add_stream_driver(std::shared_ptr<StreamDriver> driver);
std::shared_ptr<StreamDriver> find_stream_driver(std::u16string_view name);
void set_oem_layer(std::shared_ptr<OemLayer> oem);
std::shared_ptr<OemLayer> oem_layer();

// A driver or service reports the state it keeps itself: the names its state goes by in the
// unit's status are its own, and so are the words a technician reads for it. The status is
// its reports' entries, in the order the reports were added.
class StateReport {
public:
    virtual ~StateReport() = default;
    // Its entries of the status: each a name and its value as JSON text.
    virtual std::vector<std::pair<std::string, std::string>> state() const = 0;
    // Where its groups stand in the status text: first, among the others (in the order of
    // their names) or last. Entries that are no group head the text, in the order of the reports.
    enum class Place { First, Middle, Last };
    virtual Place place() const { return Place::Middle; }
    // The lines an entry reads as in the status text, ended each by a newline; empty when the
    // entry reads as its value in words (its name in words, a group for an object).
    virtual std::string describe(const std::string& name, const std::string& json) const {
        (void)name;
        (void)json;
        return {};
    }
};
void add_state_report(std::shared_ptr<StateReport> report);
std::vector<std::shared_ptr<StateReport>> state_reports();

// The unit itself: what makes a unit from a profile and reports on it. One registers, at load.
class Terminal {
public:
    virtual ~Terminal() = default;
    // Registers its drivers and services (add_stream_driver, set_oem_layer, ...).
    virtual void install() = 0;
    // Seeds a freshly created store from a profile (JSON text): driver state, registry, files.
    virtual void seed(const std::string& profileJson) = 0;
    // Every piece of state the unit keeps, as JSON text, and the same in words: both made
    // from the state reports of its drivers and services.
    virtual std::string status_json() = 0;
    virtual std::string status_text() = 0;
    // The unit runs on "ac" or "battery" from now on: the backlight service applies that
    // source's brightness and time-out.
    virtual void set_power_source(const std::string& source) = 0;
    // The unit restarted (its reset button): counted, with its cause.
    virtual void restart(const std::string& cause) = 0;
    // The profiles that ship with the terminal: name and JSON text.
    virtual const std::vector<std::pair<std::string, std::string>>& shipped_profiles() = 0;
    // Checks a profile file's text against the profile format before a unit is made from it;
    // throws std::invalid_argument naming the file (as given) and the field at fault.
    virtual void check_profile(const std::string& text, const std::string& file) = 0;
};
void register_terminal(Terminal* terminal);
// The registered terminal; throws std::logic_error when none registered.
Terminal& terminal();

// Plugs the terminal's drivers and services in, once per process.
void ensure_installed();

}  // namespace nv::services
