#include "LibraryCall.h"

#include "ui/App.h"

// Without the library (a timing reference), every action finds it missing.
LibraryCall::LibraryCall()
    : m_module(ui::Options().withoutLibrary ? nullptr : LoadLibraryW(u"norvane.dll")) {}

LibraryCall::~LibraryCall() {
    if (m_module) FreeLibrary(m_module);
}

FARPROC LibraryCall::FindProc(const WCHAR* name) const {
    return m_module ? GetProcAddressW(m_module, name) : nullptr;
}
