// LibraryCall: what one user action holds while it calls norvane.dll, and nothing longer.
// Constructing it loads the library by its file name through the platform loader; Find looks
// an export up by its name as a wide string; the destructor releases the library. The program
// never links norvane.dll: every action loads it afresh, and no module handle or function
// pointer outlives the action.
//
//   LibraryCall lib;
//   ASSERT(lib.IsLoaded());                         // a reporting action
//   if (!lib.IsLoaded()) return;
//   auto pWLanTurnon = lib.Find<decltype(WLanTurnon)>(u"WLanTurnon");
//   ASSERT(pWLanTurnon);
//   if (!pWLanTurnon) return;
//   pWLanTurnon(1);
#pragma once

#include "norvane.h"

class LibraryCall {
public:
    LibraryCall();
    ~LibraryCall();
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

    bool IsLoaded() const { return m_module != nullptr; }

    // The export of that name as a pointer of its declared type; null when the library is not
    // loaded or does not export the name.
    template <class Fn>
    Fn* Find(const WCHAR* name) const {
        return reinterpret_cast<Fn*>(reinterpret_cast<void*>(FindProc(name)));
    }

private:
    FARPROC FindProc(const WCHAR* name) const;
    HMODULE m_module;
};
