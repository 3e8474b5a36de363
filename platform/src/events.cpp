// Named events: kept in the unit's events file so every process sees the same event, counted
// each time they are set (see events_store.cpp). A service that waits on an event is told on the
// signalling thread once the signal is set; an auto-reset event that a service took is
// non-signalled again. An event without a name lives only in its process.
#include "events_store.h"

#include "boundary.h"

#include <chrono>
#include <thread>

#include "faults.h"
#include "handles.h"
#include "norvane/platform.h"
#include "services.h"
#include "store.h"
#include "text.h"
#include "trace.h"

namespace {

using nv::handles::Kind;
using nv::store::Db;

struct Event : nv::handles::Object {
    Event(std::u16string n, bool manual, bool state)
        : Object(Kind::Event, nv::text::to8(n)), wname(std::move(n)), manual(manual), local_state(state) {}
    Event(std::u16string n, nv::events::Held h)
        : Object(Kind::Event, nv::text::to8(n)), wname(std::move(n)), manual(h.manual), held(std::move(h)) {}
    std::u16string wname;  // empty for an event without a name
    bool manual;
    bool local_state = false;  // the state of an event without a name
    nv::events::Held held;     // a named event's place in the unit's events file

    void on_close() override {
        if (wname.empty()) return;
        try {
            // An event nobody owns goes when its last handle is closed.
            nv::events::drop(held);
        } catch (const std::exception&) {
        }
    }
};

// An events file made anew holds the services' own events from its making.
const bool g_owned_names = [] {
    nv::events::set_owned_names([] {
        std::vector<std::u16string> names;
        for (auto& svc : nv::services::event_services())
            for (auto& e : svc->events()) names.push_back(e);
        return names;
    });
    return true;
}();

HANDLE insert(std::shared_ptr<Event> e) { return reinterpret_cast<HANDLE>(nv::handles::insert(std::move(e))); }

std::shared_ptr<Event> lookup(HANDLE h) {
    return nv::handles::get_as<Event>(reinterpret_cast<uintptr_t>(h), Kind::Event);
}

// A named event's name is a path-sized text at most (MAX_PATH units), as the unit's OS has it.
constexpr size_t kMaxEventName = 260;
bool name_fits(std::u16string_view name) {
    if (name.size() <= kMaxEventName) return true;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}

// The unit's events table had no room: the call fails as one that could not have its memory.
template <class F>
auto unless_full(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const nv::events::TableFull&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// A process that made its unit again meanwhile (init --force) is refused, as its store is.
void check_unit(Db& db) {
    std::lock_guard lock(db.mutex);
    if (db.identity_due()) db.check_current();
}

HANDLE create(BOOL manual, BOOL initial, LPCWSTR lpName) {
    auto name = nv::text::wz(lpName);
    if (name.empty()) {
        SetLastError(ERROR_SUCCESS);
        return insert(std::make_shared<Event>(std::u16string(), manual != 0, initial != 0));
    }
    if (auto err = nv::faults::strike("event", nv::text::to8(name))) {
        SetLastError(*err);
        return nullptr;
    }
    check_unit(Db::get());  // no unit: the call fails before anything is looked up
    if (!name_fits(name)) return nullptr;
    std::string n8 = nv::text::to8(name), fold = nv::text::fold(n8);
    return unless_full([&]() -> HANDLE {
        bool existed = false;
        auto held = nv::events::create(fold, n8, manual != 0, initial != 0, existed);
        HANDLE h = insert(std::make_shared<Event>(std::u16string(name), std::move(held)));
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return h;
    });
}

HANDLE open(LPCWSTR lpName) {
    auto name = nv::text::wz(lpName);
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (auto err = nv::faults::strike("event", nv::text::to8(name), ERROR_FILE_NOT_FOUND)) {
        SetLastError(*err);
        return nullptr;
    }
    check_unit(Db::get());
    if (!name_fits(name)) return nullptr;
    std::string fold = nv::text::fold(nv::text::to8(name));
    return unless_full([&]() -> HANDLE {
        auto held = nv::events::open(fold);
        if (!held) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        SetLastError(ERROR_SUCCESS);
        return insert(std::make_shared<Event>(std::u16string(name), std::move(*held)));
    });
}

BOOL set_state(HANDLE h, bool signalled) {
    auto e = lookup(h);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Success leaves the last-error value as it was, as Win32's SetEvent and ResetEvent do.
    if (e->wname.empty()) {
        e->local_state = signalled;
        return TRUE;
    }
    auto& db = Db::get();
    check_unit(db);
    nv::events::set_signalled(e->held, signalled);
    auto svc = signalled ? nv::services::find_event_service(e->wname) : nullptr;
    if (!svc) return TRUE;
    // The service waiting on the event wakes once the signal is set, before the caller goes on
    // (after the caller's own transaction commits, when it signals inside one): its work (a
    // reload of its settings) reads what the caller committed and holds none of the caller's
    // transaction open. Its work is a transaction of its own; an auto-reset event that it took
    // is reset once that work is committed.
    db.after_commit([svc, e] {
        struct Keep {  // SetEvent's success leaves the last-error value as it was
            DWORD saved = GetLastError();
            ~Keep() { SetLastError(saved); }
        } keep;
        try {
            bool taken = nv::store::write([&] { return svc->signalled(e->wname); });
            if (taken && !e->manual) nv::events::set_signalled(e->held, false);
        } catch (const std::exception&) {
            // The caller's signal stands; what followed it failed on its own (a store gone busy
            // or away) and is not the caller's failure.
        }
    });
    return TRUE;
}

// Takes the signal when the event is set; an auto-reset event is reset by the taking.
bool try_take(Event& e) {
    if (e.wname.empty()) {
        bool s = e.local_state;
        if (s && !e.manual) e.local_state = false;
        return s;
    }
    return nv::events::take(e.held);
}

}  // namespace

extern "C" {

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName) {
    return nv::boundary::call(
        {}, [&] { return create(bManualReset, bInitialState, lpName); }, nv::boundary::fail_with(HANDLE(nullptr)),
        [&](HANDLE h) {
        nv::trace::record(
            "CreateEventW",
            nv::trace::Args().ptr(lpEventAttributes).num(bManualReset).num(bInitialState).quote_or_null(lpName),
            nv::trace::Result().ptr(h));
        });
}

HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    return nv::boundary::call(
        {}, [&] { return open(lpName); }, nv::boundary::fail_with(HANDLE(nullptr)),
        [&](HANDLE h) {
        nv::trace::record("OpenEventW",
                          nv::trace::Args().hex32(dwDesiredAccess).num(bInheritHandle).quote_or_null(lpName),
                          nv::trace::Result().ptr(h));
        });
}

BOOL SetEvent(HANDLE hEvent) {
    return nv::boundary::call(
        {}, [&] { return set_state(hEvent, true); }, nv::boundary::fail_with(BOOL(FALSE)),
        [&](BOOL ok) { nv::trace::record("SetEvent", nv::trace::Args().ptr(hEvent), nv::trace::Result().num(ok)); });
}

BOOL ResetEvent(HANDLE hEvent) {
    return nv::boundary::call(
        {}, [&] { return set_state(hEvent, false); }, nv::boundary::fail_with(BOOL(FALSE)),
        [&](BOOL ok) { nv::trace::record("ResetEvent", nv::trace::Args().ptr(hEvent), nv::trace::Result().num(ok)); });
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return nv::boundary::call(
        {},
        [&]() -> DWORD {
            auto e = lookup(hHandle);
            if (!e) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            auto start = std::chrono::steady_clock::now();
            for (;;) {
                if (try_take(*e)) return WAIT_OBJECT_0;
                auto waited = std::chrono::steady_clock::now() - start;
                if (dwMilliseconds != INFINITE &&
                    waited >= std::chrono::milliseconds(dwMilliseconds))
                    return WAIT_TIMEOUT;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        },
        nv::boundary::fail_with(DWORD(WAIT_FAILED)), [&](DWORD rc) {
            nv::trace::record("WaitForSingleObject", nv::trace::Args().ptr(hHandle).num(dwMilliseconds),
                              nv::trace::Result().text(rc == WAIT_OBJECT_0  ? "WAIT_OBJECT_0"
                                                       : rc == WAIT_TIMEOUT ? "WAIT_TIMEOUT"
                                                                            : "WAIT_FAILED"));
        });
}

}  // extern "C"
