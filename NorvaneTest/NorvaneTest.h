// CNorvaneTestApp: the technician's program. Its start hook runs the main dialog modally and
// then ends the program.
#pragma once

#include "ui/App.h"

class CNorvaneTestApp : public CWinApp {
public:
    CNorvaneTestApp();
    BOOL InitInstance() override;
};

extern CNorvaneTestApp theApp;
