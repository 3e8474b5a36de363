// The program's assertion report. In the debug configuration (NDEBUG not defined) a failed
// ASSERT reports the source file and line, "ASSERT failed: Src/EtcTest.cpp line 123", on
// standard error and the unit's kernel debug output, and the program goes on; in a release
// build it says nothing. Either way the expression is evaluated exactly once.
#pragma once

namespace ui {
void ReportAssertFailed(const char* file, int line);
}

#ifndef NDEBUG
#define ASSERT(f) ((f) ? static_cast<void>(0) : ::ui::ReportAssertFailed(__FILE__, __LINE__))
#else
#define ASSERT(f) static_cast<void>(f)
#endif
