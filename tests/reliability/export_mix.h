// Every export of norvane.dll with arguments that a caller would pass, for the load and leak
// runs: each entry calls its export through a looked-up pointer and notes what it wrote into the
// unit, so a run can tell afterwards whether the unit kept the last write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "norvane/platform.h"
#include "norvane/system_info_ex.h"

namespace nvrel {

// What one caller last asked the unit to store through the exports that write.
struct Writes {
    std::optional<std::array<BYTE, 2>> backlight;          // SetBacklightValues: AC, battery
    std::optional<std::pair<DWORD, DWORD>> suspend;        // SetSuspendTimeout: battery, AC
    std::optional<std::array<uint8_t, 880>> systemInfoEx;  // SetSystemInfoEx
};

struct ExportUse {
    const char* name;
    // Calls the export at f. caller and round make the arguments differ between callers and
    // from one call to the next.
    BOOL (*call)(FARPROC f, unsigned caller, unsigned round, Writes& w);
    // The result on a healthy unit: non-zero, except for AutoDownloadMode, which returns 0 once
    // the boot loader has taken the download request.
    bool succeeds;
};

// Every export, in the order of the export table (exports.map; the load test holds the mix to
// it). A blink of the LED (the only call that waits) is never asked for: ScanLEDTurnOn gets the
// states off, on and one that sends nothing.
const std::vector<ExportUse>& export_mix();

// The record a caller writes with SetSystemInfoEx: zero bytes with the model, serial and part
// number fields naming the caller and the round.
std::array<uint8_t, norvane::system_info_ex::kSize> system_info_record(unsigned caller, unsigned round);

}  // namespace nvrel
