#include "LibraryCall.h"

LibraryCall::LibraryCall() : m_module(LoadLibraryW(u"norvane.dll")) {}

LibraryCall::~LibraryCall() {
    if (m_module) FreeLibrary(m_module);
}

FARPROC LibraryCall::FindProc(const WCHAR* name) const {
    return m_module ? GetProcAddressW(m_module, name) : nullptr;
}
