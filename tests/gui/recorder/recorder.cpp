// A stand-in norvane.dll for the GUI tests: every export appends one line, its name and its
// arguments, "SetSuspendTimeout(120, 900)", to the file that $NORVANE_RECORDER_LOG names, and
// succeeds at once. Values read through pointers are written out (the two brightness bytes,
// the two time-outs); an output argument shows as "out". Outputs are filled with zeros, the
// model name with "REC" and the version with "0.0". Put its folder first on
// $NORVANE_LIBRARY_PATH to have the program load it in place of the real library.
//
// $NORVANE_RECORDER_ANSWER changes how the getters answer:
//   fail  every getter fails (FALSE) and writes nothing at all;
//   full  every text fills its buffer: a text getter writes size / 2 letters and no
//         terminator, GetSystemInfo the longest text of the kind ("0123456789..." up to the
//         kind's length less its terminator).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "norvane.h"
#include "norvane_exports.h"

#define RECORDED extern "C" __attribute__((visibility("default")))

namespace {

void Log(const char* format, ...) {
    const char* path = std::getenv("NORVANE_RECORDER_LOG");
    if (!path || !*path) return;
    FILE* f = std::fopen(path, "a");
    if (!f) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(f, format, ap);
    va_end(ap);
    std::fputc('\n', f);
    std::fclose(f);
}

void Text(WCHAR* out, const char* s, size_t units) {
    size_t i = 0;
    for (; s[i] && i + 1 < units; ++i) out[i] = static_cast<WCHAR>(s[i]);
    out[i] = 0;
}

bool Answer(const char* mode) {
    const char* v = std::getenv("NORVANE_RECORDER_ANSWER");
    return v && std::strcmp(v, mode) == 0;
}

}  // namespace

#define ONE_DWORD(name)                   \
    RECORDED BOOL name(DWORD value) {     \
        Log(#name "(%u)", value);         \
        return TRUE;                      \
    }
#define NO_ARGUMENT(name)                 \
    RECORDED BOOL name(void) {            \
        Log(#name "()");                  \
        return TRUE;                      \
    }
#define OUT_DWORD(name)                   \
    RECORDED BOOL name(DWORD* value) {    \
        Log(#name "(out)");               \
        if (Answer("fail")) return FALSE; \
        *value = 0;                       \
        return TRUE;                      \
    }
#define OUT_TEXT(name)                                 \
    RECORDED BOOL name(LPVOID buffer, DWORD size) {    \
        Log(#name "(out, %u)", size);                  \
        if (Answer("fail")) return FALSE;              \
        if (Answer("full")) {                          \
            WCHAR* w = static_cast<WCHAR*>(buffer);    \
            for (DWORD i = 0; i < size / 2; ++i) w[i] = static_cast<WCHAR>('a' + i % 26); \
            return TRUE;                               \
        }                                              \
        if (buffer && size >= 2) std::memset(buffer, 0, size); \
        return TRUE;                                   \
    }
#define OUT_RECORD(name, type)            \
    RECORDED BOOL name(type* record) {    \
        Log(#name "(out)");               \
        if (Answer("fail")) return FALSE; \
        std::memset(record, 0, sizeof(type)); \
        return TRUE;                      \
    }

ONE_DWORD(WLanTurnon)
ONE_DWORD(BTTurnon)
ONE_DWORD(ScannerTurnon)
ONE_DWORD(VibratorTurnon)
ONE_DWORD(VibratorOn_wDelay)
ONE_DWORD(EnablePowerButton)
ONE_DWORD(TouchPannelControl)
ONE_DWORD(SetIPMMode)
OUT_DWORD(GetIPMMode)
ONE_DWORD(BacklightTurnOn)
ONE_DWORD(UseBackLightAlways)
ONE_DWORD(HideTaskBar)
ONE_DWORD(DisplayRotate)
NO_ARGUMENT(WarmBoot)
NO_ARGUMENT(RebootSystem)
NO_ARGUMENT(AutoDownloadMode)

RECORDED BOOL ScanLEDTurnOn(DWORD colour, DWORD state) {
    Log("ScanLEDTurnOn(%u, %u)", colour, state);
    return TRUE;
}

RECORDED BOOL SetBacklightValues(const BYTE* values) {
    Log("SetBacklightValues(%u, %u)", values[0], values[1]);
    return TRUE;
}

RECORDED BOOL GetBacklightValues(BYTE* values) {
    Log("GetBacklightValues(out)");
    values[0] = values[1] = 0;
    return TRUE;
}

RECORDED BOOL SetSuspendTimeout(const DWORD* battery, const DWORD* ac) {
    Log("SetSuspendTimeout(%u, %u)", *battery, *ac);
    return TRUE;
}

RECORDED BOOL GetSuspendTimeout(DWORD* battery, DWORD* ac) {
    Log("GetSuspendTimeout(out, out)");
    *battery = *ac = 0;
    return TRUE;
}

OUT_RECORD(GetSystemInfoEx, SYSTEM_INFO_EX)

RECORDED BOOL SetSystemInfoEx(const SYSTEM_INFO_EX*) {
    Log("SetSystemInfoEx(record)");
    return TRUE;
}

RECORDED BOOL GetDeviceId(BYTE* id) {
    Log("GetDeviceId(out)");
    if (Answer("fail")) return FALSE;
    std::memset(id, 0, 16);
    return TRUE;
}

RECORDED BOOL GetUUID(BYTE* uuid) {
    Log("GetUUID(out)");
    if (Answer("fail")) return FALSE;
    std::memset(uuid, 0, 16);
    return TRUE;
}

OUT_DWORD(GetKeyboardType)
OUT_DWORD(GetHardwareRevision)
OUT_DWORD(GetScannerType)
OUT_DWORD(GetHardwareState)
OUT_DWORD(GetMFGModelNum)
OUT_RECORD(GetBTData, CSR_NVRam)
OUT_RECORD(GetCPLDVer, HW_DEVICE_VERSION)
OUT_DWORD(GetBootLoaderVerMajor)
OUT_DWORD(GetBootLoaderVerMinor)
OUT_TEXT(GetBootLoaderVerSuffix)
OUT_TEXT(GetBootLoaderVerDate)
OUT_TEXT(GetBootLoaderVerTime)
OUT_DWORD(GetKernelVerMajor)
OUT_DWORD(GetKernelVerMinor)
OUT_TEXT(GetKernelVerSuffix)
OUT_TEXT(GetKernelVerDate)
OUT_TEXT(GetKernelVerTime)
OUT_DWORD(GetSbootVerMajor)
OUT_DWORD(GetSbootVerMinor)
OUT_TEXT(GetSbootVerSuffix)
OUT_TEXT(GetSbootVerDate)
OUT_TEXT(GetSbootVerTime)
OUT_TEXT(GetMFGDate)
OUT_TEXT(GetMFGSerialNum)
OUT_TEXT(GetMFGPartNum)
OUT_TEXT(GetConfigNum)

RECORDED BOOL QueryRadioType(DWORD radio, DWORD* type) {
    Log("QueryRadioType(%u, out)", radio);
    if (Answer("fail")) return FALSE;
    *type = 0;
    return TRUE;
}

RECORDED BOOL GetModelName(WCHAR* name) {
    Log("GetModelName(out)");
    Text(name, "REC", 10);
    return TRUE;
}

RECORDED BOOL GetNorvaneVer(WCHAR* version) {
    Log("GetNorvaneVer(out)");
    Text(version, "0.0", 30);
    return TRUE;
}

RECORDED BOOL GetSystemInfo(DWORD kind, WCHAR* text) {
    Log("GetSystemInfo(%u, out)", kind);
    // The longest text of each kind, terminator included.
    static const unsigned kUnits[11] = {10, 21, 21, 17, 11, 41, 51, 31, 15, 33, 261};
    if (Answer("full") && kind < 11) {
        unsigned n = kUnits[kind] - 1;
        for (unsigned i = 0; i < n; ++i) text[i] = static_cast<WCHAR>('0' + i % 10);
        text[n] = 0;
        return TRUE;
    }
    if (Answer("fail")) return FALSE;
    text[0] = 0;
    return FALSE;
}

// Every export of the table stands in here: the module links with every name resolved, so an
// export of exports.map without its recording definition above leaves this list unresolved.
#define RECORDED_ADDRESS(family, name, result, params) reinterpret_cast<const void*>(&name),
[[maybe_unused]] __attribute__((used)) const void* const kRecorded[] = {NORVANE_EXPORT_TABLE(RECORDED_ADDRESS)};
#undef RECORDED_ADDRESS
