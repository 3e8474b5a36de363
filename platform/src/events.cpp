// Named events: kept in the unit's store so every process sees the same event, counted each
// time they are set. A service that waits on an event is told on the signalling thread once the
// signal is committed; an auto-reset event that a service took is non-signalled again. An event without a name lives
// only in its process.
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
    std::u16string wname;  // empty for an event without a name
    bool manual;
    bool local_state;  // the state of an event without a name

    void on_close() override {
        if (wname.empty()) return;
        try {
            // An event nobody owns goes when its last handle is closed.
            std::string fold = nv::text::fold(name);
            nv::store::write([&] { nv::events::drop_ref(fold); });
        } catch (const nv::store::Error&) {
        }
    }
};

HANDLE insert(std::shared_ptr<Event> e) { return reinterpret_cast<HANDLE>(nv::handles::insert(std::move(e))); }

std::shared_ptr<Event> lookup(HANDLE h) {
    return nv::handles::get_as<Event>(reinterpret_cast<uintptr_t>(h), Kind::Event);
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
    Db::get();  // no unit: the call fails before anything is looked up
    std::string n8 = nv::text::to8(name), fold = nv::text::fold(n8);
    bool existed = false, isManual = manual != 0;
    nv::store::write([&] {
        // An event that only processes killed since held is gone before it is looked for: a
        // single-instance check must not find the instance that died.
        nv::events::reclaim(&fold);
        if (auto m = nv::events::manual_of(fold)) {
            existed = true;
            isManual = *m;
        } else {
            nv::events::insert(fold, n8, isManual, initial != 0);
        }
        nv::events::add_ref(fold);
    });
    HANDLE h = insert(std::make_shared<Event>(std::u16string(name), isManual, false));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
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
    Db::get();
    std::string fold = nv::text::fold(nv::text::to8(name));
    int manual = nv::store::write([&] {
        nv::events::reclaim(&fold);
        auto m = nv::events::manual_of(fold);
        if (!m) return -1;
        nv::events::add_ref(fold);
        return *m ? 1 : 0;
    });
    if (manual < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return insert(std::make_shared<Event>(std::u16string(name), manual != 0, false));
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
    std::string fold = nv::text::fold(e->name);
    auto svc = signalled ? nv::services::find_event_service(e->wname) : nullptr;
    nv::store::write([&] {
        nv::events::set_signalled(fold, signalled);
        if (!svc) return;
        // The service waiting on the event wakes once the signal is committed, before the caller
        // goes on: its work (a reload of its settings) reads what the caller committed and holds
        // none of the caller's transaction open. Its work and the reset of an auto-reset event
        // that it took are one transaction of their own.
        db.after_commit([svc, fold, wname = e->wname, manual = e->manual] {
            struct Keep {  // SetEvent's success leaves the last-error value as it was
                DWORD saved = GetLastError();
                ~Keep() { SetLastError(saved); }
            } keep;
            nv::store::write([&] {
                bool taken = svc->signalled(wname);
                if (taken && !manual) nv::events::set_signalled(fold, false);
            });
        });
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
    std::string fold = nv::text::fold(e.name);
    return nv::store::write([&] { return nv::events::take(fold, e.manual); });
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
