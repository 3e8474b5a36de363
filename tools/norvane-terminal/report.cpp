// report: the eleven lines of the system information report (GetSystemInfo kinds 0 to 10),
// captioned and grouped as the technician's program shows them.
#include <iostream>
#include <memory>

#include "common.h"
#include "fleet_json.h"

namespace nvt {

namespace {

struct Line {
    DWORD kind;
    const char* group;    // the branch it hangs under, or nullptr for the top
    const char* caption;  // as the program writes it before the text
    const char* object;   // JSON: the object the field stands in, or nullptr for the top
    const char* field;    // JSON: the field's stable name
    bool mac;             // JSON: a MAC address, normalised
};

const Line kLines[] = {
    {0, nullptr, "MODEL : ", nullptr, "model", false},
    {1, "VERSION", "BOOT : ", nullptr, "bootLoaderBuild", false},
    {2, "VERSION", "O S : ", nullptr, "osBuild", false},
    {3, nullptr, "S/N : ", nullptr, "serialNumber", false},
    {4, "WLAN", "Module Name : ", "wlan", "module", false},
    {5, "WLAN", "Driver VER: ", "wlan", "driverVersion", false},
    {6, "WLAN", "F/W VER: ", "wlan", "firmwareVersion", false},
    {7, "WLAN", "MAC : ", "wlan", "mac", true},
    {8, "BLUETOOTH", "Module Name : ", "bluetooth", "module", false},
    {9, "BLUETOOTH", "MAC : ", "bluetooth", "mac", true},
    {10, "SCANNER", "Module Name : ", "scanner", "module", false},
};

// The export is told no size: the buffer is larger than any kind's text, with guard units
// after it so that a text written too far is seen.
constexpr size_t kTextUnits = 1024;
constexpr size_t kGuardUnits = 32;
constexpr WCHAR kGuard = 0xFDFD;

using GetSystemInfoFn = BOOL (*)(DWORD, WCHAR*);

struct Library {
    HMODULE h = nullptr;
    ~Library() {
        if (h) FreeLibrary(h);
    }
};

int run_report(bool json, const std::string& library) {
    require_unit();
    std::string libName = library.empty() ? "norvane.dll" : library;
    Library lib;
    lib.h = LoadLibraryW(nv::utf16(libName).c_str());
    if (!lib.h) throw Failure("cannot load " + libName + ": last error " + error_text(GetLastError()));
    auto f = reinterpret_cast<GetSystemInfoFn>(reinterpret_cast<void (*)()>(GetProcAddressW(lib.h, u"GetSystemInfo")));
    if (!f) throw Failure(libName + " has no export GetSystemInfo");

    // JSON: the fields by stable names, null where the call failed; the failures with their
    // last-error values under "failures".
    Json doc = fleet_document("report", Json::parse(nv::unit_status_json()));
    Json failures = Json::array();
    std::string failed;
    const char* group = nullptr;
    if (!json) std::cout << "SYSTEM Infomation\n";
    for (const Line& l : kLines) {
        std::vector<WCHAR> text(kTextUnits + kGuardUnits, kGuard);
        text[0] = 0;
        SetLastError(ERROR_SUCCESS);
        BOOL ok = f(l.kind, text.data());
        DWORD err = GetLastError();
        for (size_t i = kTextUnits; i < text.size(); ++i)
            if (text[i] != kGuard)
                throw Failure("GetSystemInfo(" + std::to_string(l.kind) + ") wrote past " +
                              std::to_string(kTextUnits) + " units");
        std::string value = ok ? nv::utf8(text.data(), kTextUnits) : std::string();
        if (!ok) failed += (failed.empty() ? "" : ", ") + std::to_string(l.kind);
        if (json) {
            Json v = ok ? Json(l.mac ? normalise_mac(value) : trim_padding(value)) : Json(nullptr);
            if (l.object) doc[l.object][l.field] = v;
            else doc[l.field] = v;
            if (!ok)
                failures.push_back({{"kind", l.kind},
                                    {"field", l.object ? std::string(l.object) + "." + l.field : std::string(l.field)},
                                    {"lastError", err}});
            continue;
        }
        if (l.group != group && l.group) std::cout << "  " << l.group << '\n';
        group = l.group;
        std::cout << (group ? "    " : "  ") << l.caption
                  << (ok ? value : "(failed: last error " + error_text(err) + ")") << '\n';
    }
    if (json) {
        doc["failures"] = failures;
        print_json(doc);
    }
    if (!failed.empty()) throw Failure("GetSystemInfo failed for kind " + failed);
    return 0;
}

}  // namespace

void add_report(CLI::App& app, Action& action) {
    auto json = std::make_shared<bool>(false);
    auto library = std::make_shared<std::string>();
    auto* r = app.add_subcommand("report", "Show the system information report (GetSystemInfo kinds 0 to 10)");
    r->add_flag("--json", *json,
                "Print the report as one JSON object (schema " + std::to_string(kJsonSchema) +
                    "): unit identity and time, then the fields by stable names, texts without their "
                    "padding, MAC addresses as 00:12:34:56:78:9a");
    r->add_option("--library", *library, "Module to load instead of norvane.dll");
    r->footer("The lines are captioned and grouped as the technician's program shows them.\n"
              "Examples:\n  norvane-terminal report\n  norvane-terminal report --json");
    r->callback([json, library, &action] { action = [json, library] { return run_report(*json, *library); }; });
}

}  // namespace nvt
