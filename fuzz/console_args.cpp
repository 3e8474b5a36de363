// The console's argument handling: any command line, built from the input, is read by the
// console's own parser; what it accepts is run against a unit, as the program would run it.
// Whatever the arguments, the exit code is 0, 1 or 2 and no platform object is left open.
//
// A few commands reach outside the unit or wait: init and install make or change units and
// files, --dir points anywhere, trace --follow runs until interrupted, reg export FILE and
// reg import FILE write and read host files, call --library and report --library load any
// module, and a blink of the scanner LED takes 1.6 s. Those are read, never run.
//
// Input: the arguments after the program name, separated by NUL bytes.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "fuzz_unit.h"

namespace {

nvfuzz::Unit* g_unit = nullptr;

bool Given(const CLI::App* app, const std::string& option) {
    const CLI::Option* o = app->get_option_no_throw(option);
    return o && o->count() > 0;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Whether what was read may run here.
bool MayRun(const nvt::Console& console) {
    const CLI::App& app = console.app();
    if (Given(&app, "--dir")) return false;
    for (const CLI::App* sub : app.get_subcommands()) {
        const std::string name = sub->get_name();
        if (name == "init" || name == "install" || name == "uninstall") return false;
        if (name == "trace" && Given(sub, "--follow")) return false;
        if (name == "reg")
            for (const CLI::App* r : sub->get_subcommands()) {
                if (r->get_name() == "import") return false;
                if (r->get_name() == "export" && Given(r, "file")) return false;
            }
        if (name == "report" && Given(sub, "--library")) return false;
        if (name == "call") {
            if (Given(sub, "--library")) return false;
            const CLI::Option* e = sub->get_option_no_throw("export");
            if (e && e->count() > 0 && Lower(e->results().front()) == "scanledturnon") return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_unit = new nvfuzz::Unit("default");
    // call loads norvane.dll and frees it again. The fuzzer keeps the coverage counters of
    // every module it has seen, so the module must stay mapped: one reference is held here for
    // the whole run (the library then keeps its report state from one input to the next, as
    // in an application that keeps it loaded).
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) nvfuzz::Fail("cannot find the program's folder");
    std::string dir(exe, static_cast<size_t>(n));
    dir.resize(dir.rfind('/'));
    if (!::dlopen((dir + "/norvane.dll").c_str(), RTLD_NOW | RTLD_NODELETE))
        nvfuzz::Fail(std::string("cannot load norvane.dll: ") + ::dlerror());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"norvane-terminal"};
    std::string arg;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0) args.push_back(arg);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    g_unit->Restore();
    nvfuzz::Quiet quiet;
    nvt::Console console;
    int rc = console.parse(static_cast<int>(args.size()), argv.data());
    if (rc == nvt::Console::kRun) {
        if (!MayRun(console)) return 0;
        rc = console.run();
    }
    NVFUZZ_CHECK(rc == 0 || rc == 1 || rc == 2, "exit code " + std::to_string(rc));
    nvfuzz::RequireNothingOpen("the command line");
    return 0;
}
