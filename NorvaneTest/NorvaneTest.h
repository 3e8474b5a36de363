// CNorvaneTestApp: the technician's program. Its start hook runs the main dialog modally and
// then ends the program.
#pragma once

#include "ui/App.h"

class CNorvaneTestApp : public CWinApp {
public:
    CNorvaneTestApp();
    // Refuses to start without a unit: every page would show values the unit never gave.
    int CheckStart() override;
    BOOL InitInstance() override;
};

extern CNorvaneTestApp theApp;
