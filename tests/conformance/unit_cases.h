// The conformance cases that need the unit: the families that talk to the control driver, the
// OEM layer and the power manager. Each row calls exports of the library as an application
// does and checks three things: what the calls returned and wrote (with GetLastError after a
// failure), the unit's trace of them (the driver's requests, in order), and, where the call
// changes the unit, the unit's state afterwards. The trace and the state are read through the
// unit's console (Env::Console), so a call that only returns TRUE does not pass.
//
// Runs on every runner that has a unit: the virtual terminal, and the unit's link under Wine
// through coredll. The rows expect the default profile's unit.
#pragma once

#include <string>
#include <vector>

#include "conformance_cases.h"

namespace conformance {

struct UnitCase {
    const char* family;
    const char* name;
    const char* fault;  // console arguments run before the call ("fault add ..."), or null
    std::string (*call)(const Module& lib);  // the calls; what they returned and wrote
    const char* expected;
    std::vector<std::string> trace;  // fragments of the unit's trace lines, in this order
    const char* state;  // "object.field value": how status --json shows the field afterwards
                        // (its text begins with value), or null
};

// ---- Calls, each described as "result" or "result: outputs" ----------------------------

inline std::string Failure(BOOL rc) {
    return rc ? Fmt("%d", rc) : Fmt("%d error %lu", rc, static_cast<unsigned long>(GetLastError()));
}

inline std::string SetDword(const Module& lib, const char* name, DWORD value) {
    auto call = lib.Get<BOOL(DWORD)>(name);
    if (!call) return std::string("no export ") + name;
    SetLastError(0);
    return Failure(call(value));
}

inline std::string Call(const Module& lib, const char* name) {
    auto call = lib.Get<BOOL()>(name);
    if (!call) return std::string("no export ") + name;
    SetLastError(0);
    return Failure(call());
}

inline std::string GetDword(const Module& lib, const char* name) {
    auto call = lib.Get<BOOL(DWORD*)>(name);
    if (!call) return std::string("no export ") + name;
    DWORD value = 0xdeadbeef;
    SetLastError(0);
    BOOL rc = call(&value);
    return Failure(rc) + Fmt(": %lu", static_cast<unsigned long>(value));
}

inline std::string GetBytes(const Module& lib, const char* name, size_t size) {
    auto call = lib.Get<BOOL(BYTE*)>(name);
    if (!call) return std::string("no export ") + name;
    BYTE buffer[32];
    std::memset(buffer, 0xEE, sizeof buffer);
    SetLastError(0);
    BOOL rc = call(buffer);
    return Failure(rc) + ": " + Hex(buffer, size + 1);  // one guard byte past the record
}

inline std::string GetText(const Module& lib, const char* name) {
    auto call = lib.Get<BOOL(WCHAR*)>(name);
    if (!call) return std::string("no export ") + name;
    WCHAR text[64];
    for (WCHAR& c : text) c = 0xEEEE;
    SetLastError(0);
    BOOL rc = call(text);
    return Failure(rc) + ": " + (text[0] == 0xEEEE ? std::string("untouched") : Narrow(text, 64));
}

inline std::string Report(const Module& lib, DWORD kind) {
    auto call = lib.Get<BOOL(DWORD, WCHAR*)>("GetSystemInfo");
    if (!call) return "no export GetSystemInfo";
    WCHAR text[261];
    for (WCHAR& c : text) c = 0xEEEE;
    BOOL rc = call(kind, text);
    return Fmt("%d: ", rc) + (text[0] == 0xEEEE ? std::string("untouched") : Narrow(text, 261));
}

inline std::string ExtendedRecord(const Module& lib) {
    auto call = lib.Get<BOOL(SYSTEM_INFO_EX*)>("GetSystemInfoEx");
    if (!call) return "no export GetSystemInfoEx";
    SYSTEM_INFO_EX record;
    std::memset(&record, 0xEE, sizeof record);
    SetLastError(0);
    BOOL rc = call(&record);
    return Failure(rc) + Fmt(": size %u, hardware revision %s", static_cast<unsigned>(sizeof record),
                             Hex(&record.hardwareRevision, 3).c_str());
}

// ---- The table --------------------------------------------------------------------------

#define NV_OPEN_DRIVER "CreateFileW(\"MIS1:\", 0xC0000000, 3, null, 3, 0, null) = 0x"
#define NV_SEND(code, bytes) "DeviceIoControl(0x", ", " code ", [4: " bytes "], 4, null, 0, null, null) = 1"
#define NV_CLOSE "CloseHandle(0x"
#define NV_MODEL_NAME "KernelIoControl(0x01010004, [4: 02 01 00 00], 4, [14: 4e 00 56 00 37 00 32 00 30 00 30 00 00 00]"

inline const std::vector<UnitCase>& UnitCases() {
    static const std::vector<UnitCase> cases = {
        // Peripheral power and mode control: one request to the control driver, which keeps it.
        {"peripheral", "wlan_on", nullptr, [](const Module& l) { return SetDword(l, "WLanTurnon", 1); }, "1",
         {NV_OPEN_DRIVER, NV_SEND("0xFFFF2000", "01 00 00 00"), NV_CLOSE}, "driver.wlanPower true"},
        {"peripheral", "bluetooth_on", nullptr, [](const Module& l) { return SetDword(l, "BTTurnon", 1); }, "1",
         {NV_OPEN_DRIVER, NV_SEND("0xFFFF2008", "01 00 00 00"), NV_CLOSE}, "driver.btPower true"},
        {"peripheral", "scanner_on", nullptr, [](const Module& l) { return SetDword(l, "ScannerTurnon", 1); }, "1",
         {NV_OPEN_DRIVER, NV_SEND("0xFFFF2018", "01 00 00 00"), NV_CLOSE}, "driver.scannerPower true"},
        {"peripheral", "ipm_mode_set_then_read",
         nullptr,
         [](const Module& l) {
             std::string set = SetDword(l, "SetIPMMode", 1);
             return set + ", " + GetDword(l, "GetIPMMode");
         },
         "1, 1: 1",
         {NV_SEND("0xFFFF2058", "01 00 00 00"), "DeviceIoControl(0x", ", 0xFFFF2054, null, 0, [4: 01 00 00 00], 4"},
         "driver.ipmMode 1"},
        // A fault armed on the unit strikes this build as it strikes every other: the request
        // fails, and the last-error value the unit gave is the application's.
        {"peripheral", "armed_fault_strikes", "fault add ioctl 0xFFFF2000 --error 31",
         [](const Module& l) { return SetDword(l, "WLanTurnon", 1); }, "0 error 31",
         {NV_OPEN_DRIVER, "DeviceIoControl(0x", ", 0xFFFF2000, [4: 01 00 00 00], 4, null, 0, null, null) = 0", NV_CLOSE},
         nullptr},
        // The scanner LED: a blink is on, wait, off.
        {"led", "blue_on", nullptr,
         [](const Module& l) {
             auto call = l.Get<BOOL(DWORD, DWORD)>("ScanLEDTurnOn");
             return call ? Failure(call(1, 1)) : std::string("no export ScanLEDTurnOn");
         },
         "1", {NV_OPEN_DRIVER, NV_SEND("0xFFFF2014", "09 00 00 00"), NV_CLOSE}, "led.blue true"},
        // Identity and version getters: the OEM layer's answers, from the unit's profile.
        {"identity", "device_id", nullptr, [](const Module& l) { return GetBytes(l, "GetDeviceId", 16); },
         "1: 4e 56 37 32 41 30 39 31 31 30 33 30 30 31 37 00 ee", {"KernelIoControl(0x01010054, null, 0, "}, nullptr},
        {"identity", "hardware_revision", nullptr, [](const Module& l) { return GetDword(l, "GetHardwareRevision"); },
         "1: 3", {"KernelIoControl(0x010120D4, null, 0, "}, nullptr},
        {"identity", "model_number", nullptr, [](const Module& l) { return GetDword(l, "GetMFGModelNum"); },
         "1: 7200", {"KernelIoControl(0x01012404, null, 0, "}, nullptr},
        {"identity", "model_name", nullptr, [](const Module& l) { return GetText(l, "GetModelName"); }, "1: NV7200",
         {NV_MODEL_NAME}, nullptr},
        {"identity", "boot_loader_major", nullptr, [](const Module& l) { return GetDword(l, "GetBootLoaderVerMajor"); },
         "1: 1", {"KernelIoControl(0x01012260, null, 0, "}, nullptr},
        // The extended record and the report.
        {"system_info_ex", "read", nullptr, ExtendedRecord, "1: size 880, hardware revision 01 03 00",
         {NV_OPEN_DRIVER, "DeviceIoControl(0x", ", 0xFFFF20B0, null, 0, [880: ", NV_CLOSE}, nullptr},
        {"report", "model", nullptr, [](const Module& l) { return Report(l, 0); }, "1: NV7200", {NV_MODEL_NAME},
         nullptr},
        // The build stamp: six words of the unit's kernel memory, read in kernel mode.
        {"report", "system_build_stamp", nullptr, [](const Module& l) { return Report(l, 2); },
         "1: 2009.11.05  14.20.07",
         {"SetKMode(1) = 0", "NvReadKernelMemory(0xA0400100, [24: d9 07 00 00 0b 00", "SetKMode(0) = 1"}, nullptr},
        // The MAC addresses: entry points of the unit's IP helper and Bluetooth driver modules,
        // looked up by name and called by the library; the text ends with a blank.
        {"report", "wlan_mac_address", nullptr, [](const Module& l) { return Report(l, 7); }, "1: 00.1a.2b.3c.4d.5e ",
         {"LoadLibraryW(\"iphlpapi.dll\")", "GetProcAddressW(0x", ", \"GetAdaptersInfo\") = found",
          "GetAdaptersInfo(0x"},
         nullptr},
        {"report", "bluetooth_mac_address", nullptr, [](const Module& l) { return Report(l, 9); },
         "1: 00.12.34.56.78.9a ",
         {"LoadLibraryW(\"btdrt.dll\")", "GetProcAddressW(0x", ", \"BthReadLocalAddr\") = found",
          "BthReadLocalAddr(0x"},
         nullptr},
        {"report", "serial_number", nullptr, [](const Module& l) { return Report(l, 3); }, "1: NV72A0911030017",
         {"KernelIoControl(0x01010054, null, 0, "}, nullptr},
        // Restart requests reach the power manager and the kernel; the unit restarts.
        {"power", "warm_boot", nullptr, [](const Module& l) { return Call(l, "WarmBoot"); }, "1",
         {"SetSystemPowerState(\"reboot\", 0x00800000, 0x00001000) = 0"}, "restarts.lastCause \"warm boot"},
        {"power", "reboot_system", nullptr, [](const Module& l) { return Call(l, "RebootSystem"); }, "1",
         {"KernelIoControl(0x01012A4C, null, 0, null, 0, null) = 1"}, "restarts.lastCause \"OEM restart"},
    };
    return cases;
}

#undef NV_OPEN_DRIVER
#undef NV_SEND
#undef NV_CLOSE
#undef NV_MODEL_NAME

// The trace holds the fragments in this order. A request is written as two fragments around
// the driver's handle, whose value differs between runners.
inline bool TraceShows(const std::string& trace, const std::vector<std::string>& fragments, std::string& missing) {
    size_t at = 0;
    for (const std::string& f : fragments) {
        size_t found = trace.find(f, at);
        if (found == std::string::npos) {
            missing = f;
            return false;
        }
        at = found + f.size();
    }
    return true;
}

// "object.field value": the value of status --json after the object's name.
inline std::string StateField(const std::string& json, const std::string& path) {
    // The quoted names are built by appending: GCC 12's -Wrestrict takes the inlined
    // `"\"" + std::string&&` for an overlapping copy at -O3.
    auto quoted = [](const std::string& name) {
        std::string q(1, '"');
        q.append(name);
        q.push_back('"');
        return q;
    };
    size_t dot = path.find('.');
    size_t at = json.find(quoted(path.substr(0, dot)));
    if (at == std::string::npos) return "";
    at = json.find(quoted(path.substr(dot + 1)), at);
    if (at == std::string::npos) return "";
    at = json.find(':', at) + 1;
    while (at < json.size() && json[at] == ' ') ++at;
    size_t end = json.find_first_of(",}\n", at);
    return json.substr(at, end - at);
}

inline Result RunUnitCase(const UnitCase& c, Env& env) {
    Result r;
    std::string out;
    if (!env.Console("trace --clear -n 0", out)) {
        r.ok = false;
        r.why = "the unit's console did not run: " + out;
        return r;
    }
    if (c.fault) NV_CHECK(r, env.Console(c.fault, out), "console %s: %s", c.fault, out.c_str());
    std::string seen;
    {
        Module lib(NV_LIBRARY);
        NV_CHECK(r, lib.handle != nullptr, "norvane.dll not loaded");
        if (!r.ok) return r;
        seen = c.call(lib);
    }
    NV_CHECK(r, seen == c.expected, "returned and wrote \"%s\", expected \"%s\"", seen.c_str(), c.expected);
    // A process writes its trace on its own time (every 100 ms): up to 3 s for it to show.
    std::string missing;
    bool shown = false;
    for (int i = 0; i < 30 && !shown; ++i) {
        env.Console("trace -n 400", out);
        shown = TraceShows(out, c.trace, missing);
        if (!shown) Sleep(100);
    }
    NV_CHECK(r, shown, "the unit's trace lacks \"%s\":\n%s", missing.c_str(), out.c_str());
    if (c.state) {
        std::string path = c.state, expected;
        size_t blank = path.find(' ');
        expected = path.substr(blank + 1);
        path = path.substr(0, blank);
        env.Console("status --json", out);
        std::string value = StateField(out, path);
        NV_CHECK(r, value.compare(0, expected.size(), expected) == 0 && !expected.empty(), "the unit's %s is %s, expected %s", path.c_str(), value.c_str(),
                 expected.c_str());
    }
    r.seen = seen;
    return r;
}

}  // namespace conformance
