/*
 * Turns a looked-up pointer, a caller number and a round number into a real call with the
 * signature that export expects. export_mix() hands out one shared table of captureless lambdas,
 * many of them stamped out by macros according to signature; each casts the pointer through as()
 * and returns the export's own result. Arguments come from the caller and round alone, so a call
 * can be repeated exactly. What the getters read is dropped, while three setters note their values
 * in Writes once the call succeeds. The table itself is never changed after it is built, but
 * Writes is updated without a lock, so concurrent callers each need their own.
 */
#include "export_mix.h"

#include <cstdio>
#include <cstring>

namespace nvrel {

namespace {

// Output buffers start zeroed, as careful callers pass them: the trace records an output
// buffer whole, also the part the call left alone.

template <class Fn>
Fn* as(FARPROC f) {
    // The step through void* keeps compilers from warning about a cast between unrelated function
    // types. It also means nothing checks Fn: a signature that differs from the export's compiles
    // and then makes undefined calls.
    return reinterpret_cast<Fn*>(reinterpret_cast<void*>(f));
}

using Dword = BOOL(DWORD);
using DwordOut = BOOL(DWORD*);
using Bytes = BOOL(BYTE*);
using Text = BOOL(LPVOID, DWORD);
using Wide = BOOL(WCHAR*);
using None = BOOL();

// ARG is pasted into the lambda body and evaluated at each call, so it can use r, but not the
// caller number, whose parameter is unnamed here.
#define NV_SWITCH(NAME, ARG) \
    {#NAME, [](FARPROC f, unsigned, unsigned r, Writes&) { return as<Dword>(f)(ARG); }, true}
#define NV_DWORD_OUT(NAME)                                                 \
    {#NAME, [](FARPROC f, unsigned, unsigned, Writes&) {                   \
         DWORD v = 0;                                                      \
         return as<DwordOut>(f)(&v);                                       \
     },                                                                    \
     true}
// The size passed is in bytes, and sizeof works because buf is a true array here, not a pointer.
#define NV_TEXT(NAME)                                                      \
    {#NAME, [](FARPROC f, unsigned, unsigned, Writes&) {                   \
         BYTE buf[64] = {};                                                     \
         return as<Text>(f)(buf, sizeof buf);                              \
     },                                                                    \
     true}
// OK becomes the entry's succeeds field, since exports of this shape do not all return non-zero
// when they work.
#define NV_NONE(NAME, OK) \
    {#NAME, [](FARPROC f, unsigned, unsigned, Writes&) { return as<None>(f)(); }, OK}

// The values skip 3, so they are picked by index: round 7 gives 7 % 4 = 3 and passes 4.
const DWORD kOrientations[] = {0, 1, 2, 4};
const DWORD kRadios[] = {1, 2, 4};

}  // namespace

std::array<uint8_t, norvane::system_info_ex::kSize> system_info_record(unsigned caller, unsigned round) {
    std::array<uint8_t, norvane::system_info_ex::kSize> rec{};
    auto field = [&](int n, const std::string& text) {
        // Copies 19 bytes at most and no terminator; the zeros already in the record end the text.
        // Longer text is cut without notice.
        std::memcpy(rec.data() + norvane::system_info_ex::text_at(n), text.data(), text.size() < 19 ? text.size() : 19);
    };
    field(7, "LOAD");
    field(8, "C" + std::to_string(caller) + "-" + std::to_string(round));
    // Caller 2 in round 17 gives "P200017", beside "C2-17" in field 8. Part numbers of different
    // callers stay apart while rounds are below 100000; caller 0 in round 100000 would repeat
    // caller 1 in round 0.
    field(9, "P" + std::to_string(caller * 100000 + round));
    return rec;
}

const std::vector<ExportUse>& export_mix() {
    // Built once, on the first call, which C++ makes thread-safe for a local static; the returned
    // reference stays good until the program exits.
    static const std::vector<ExportUse> table = {
        NV_SWITCH(WLanTurnon, r & 1),
        NV_SWITCH(BTTurnon, r & 1),
        NV_SWITCH(ScannerTurnon, r & 1),
        NV_SWITCH(VibratorTurnon, r & 1),
        NV_SWITCH(VibratorOn_wDelay, 1 + r % 3),
        NV_SWITCH(EnablePowerButton, r & 1),
        NV_SWITCH(TouchPannelControl, r & 1),
        NV_SWITCH(SetIPMMode, r % 4),
        NV_DWORD_OUT(GetIPMMode),
        {"ScanLEDTurnOn",
         [](FARPROC f, unsigned, unsigned r, Writes&) {
             // colour 0..2; state 0 off, 1 on, 5 nothing sent (never 2, the 1.6 s blink)
             const DWORD states[] = {0, 1, 5};
             // The colour changes each round and the state every third, so nine rounds cover all
             // nine pairs: round 5 gives colour 2 with states[1], which is 1.
             return as<BOOL(DWORD, DWORD)>(f)(r % 3, states[(r / 3) % 3]);
         },
         true},
        {"SetBacklightValues",
         [](FARPROC f, unsigned c, unsigned r, Writes& w) {
             // The caller sits in the high four bits of the first byte: caller 2 in round 19
             // writes 35 and 19. From caller 16 on the byte wraps and repeats an earlier caller's
             // values.
             std::array<BYTE, 2> v{static_cast<BYTE>(c * 16 + r % 16), static_cast<BYTE>(r % 256)};
             BOOL ok = as<BOOL(const BYTE*)>(f)(v.data());
             // A failed call leaves the earlier note in place, so Writes holds the last values the
             // export accepted.
             if (ok) w.backlight = v;
             return ok;
         },
         true},
        {"GetBacklightValues",
         [](FARPROC f, unsigned, unsigned, Writes&) {
             BYTE v[2] = {};
             return as<Bytes>(f)(v);
         },
         true},
        NV_SWITCH(BacklightTurnOn, r & 1),
        NV_SWITCH(UseBackLightAlways, r & 1),
        {"SetSuspendTimeout",
         [](FARPROC f, unsigned c, unsigned r, Writes& w) {
             // Caller 1 in round 5 asks for 2005 and 2002005. The ranges of neighbouring callers
             // do not overlap while rounds stay below 1000.
             DWORD battery = 1000 * (c + 1) + r, ac = 2000000 + 1000 * (c + 1) + r;
             BOOL ok = as<BOOL(const DWORD*, const DWORD*)>(f)(&battery, &ac);
             if (ok) w.suspend = {battery, ac};
             return ok;
         },
         true},
        {"GetSuspendTimeout",
         [](FARPROC f, unsigned, unsigned, Writes&) {
             DWORD battery = 0, ac = 0;
             return as<BOOL(DWORD*, DWORD*)>(f)(&battery, &ac);
         },
         true},
        // On this host a restart is recorded by the unit and the call returns.
        NV_NONE(WarmBoot, true),
        NV_NONE(RebootSystem, true),
        NV_NONE(AutoDownloadMode, false),
        NV_SWITCH(HideTaskBar, r & 1),
        NV_SWITCH(DisplayRotate, kOrientations[r % 4]),
        {"GetSystemInfoEx",
         [](FARPROC f, unsigned, unsigned, Writes&) {
             uint8_t rec[norvane::system_info_ex::kSize] = {};
             return as<BOOL(void*)>(f)(rec);
         },
         true},
        {"SetSystemInfoEx",
         [](FARPROC f, unsigned c, unsigned r, Writes& w) {
             auto rec = system_info_record(c, r);
             BOOL ok = as<BOOL(const void*)>(f)(rec.data());
             // The optional in Writes holds an array of 880 bytes, so this assignment compiles
             // only while kSize is 880 too.
             if (ok) w.systemInfoEx = rec;
             return ok;
         },
         true},
        {"GetDeviceId",
         [](FARPROC f, unsigned, unsigned, Writes&) {
             BYTE id[16] = {};
             return as<Bytes>(f)(id);
         },
         true},
        {"GetUUID",
         [](FARPROC f, unsigned, unsigned, Writes&) {
             BYTE id[16] = {};
             return as<Bytes>(f)(id);
         },
         true},
        NV_DWORD_OUT(GetKeyboardType),
        NV_DWORD_OUT(GetHardwareRevision),
        NV_DWORD_OUT(GetScannerType),
        {"GetBTData",
         [](FARPROC f, unsigned, unsigned, Writes&) {
             BYTE rec[256] = {};
             return as<Bytes>(f)(rec);
         },
         true},
        NV_DWORD_OUT(GetBootLoaderVerMajor),
        NV_DWORD_OUT(GetBootLoaderVerMinor),
        NV_TEXT(GetBootLoaderVerSuffix),
        NV_TEXT(GetBootLoaderVerDate),
        NV_TEXT(GetBootLoaderVerTime),
        {"GetCPLDVer",
         [](FARPROC f, unsigned, unsigned, Writes&) {
             BYTE rec[3] = {};
             return as<Bytes>(f)(rec);
         },
         true},
        NV_TEXT(GetMFGDate),
        NV_DWORD_OUT(GetMFGModelNum),
        NV_TEXT(GetMFGSerialNum),
        NV_TEXT(GetMFGPartNum),
        NV_TEXT(GetConfigNum),
        NV_DWORD_OUT(GetHardwareState),
        NV_DWORD_OUT(GetKernelVerMajor),
        NV_DWORD_OUT(GetKernelVerMinor),
        NV_TEXT(GetKernelVerSuffix),
        NV_TEXT(GetKernelVerDate),
        NV_TEXT(GetKernelVerTime),
        NV_DWORD_OUT(GetSbootVerMajor),
        NV_DWORD_OUT(GetSbootVerMinor),
        NV_TEXT(GetSbootVerSuffix),
        NV_TEXT(GetSbootVerDate),
        NV_TEXT(GetSbootVerTime),
        {"QueryRadioType",
         [](FARPROC f, unsigned, unsigned r, Writes&) {
             DWORD type = 0;
             return as<BOOL(DWORD, DWORD*)>(f)(kRadios[r % 3], &type);
         },
         true},
        {"GetModelName",
         [](FARPROC f, unsigned, unsigned, Writes&) {
             WCHAR name[10] = {};
             return as<Wide>(f)(name);
         },
         true},
        {"GetNorvaneVer",
         [](FARPROC f, unsigned, unsigned, Writes&) {
             WCHAR text[64] = {};
             return as<Wide>(f)(text);
         },
         true},
        {"GetSystemInfo",
         [](FARPROC f, unsigned, unsigned r, Writes&) {
             // No length goes with the pointer, so the buffer must be large enough for the longest
             // text of the eleven kinds, 0 to 10, that r % 11 selects.
             WCHAR text[261] = {};
             return as<BOOL(DWORD, WCHAR*)>(f)(r % 11, text);
         },
         true},
    };
    return table;
}

}  // namespace nvrel
