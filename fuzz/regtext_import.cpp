// The registry text format (.reg files) and the console's import of it. Any bytes are read
// without harm: a malformed file is refused with the line it went wrong on. What is accepted
// writes back out as text that reads as the same blocks, and that text writes out unchanged.
// An accepted file is then imported into a unit by the console (reg import), which ends with
// success or a failure message, never anything left open.
#include <fstream>
#include <string>
#include <vector>

#include "console.h"
#include "fuzz_unit.h"
#include "regtext.h"

namespace {

using nv::regtext::KeyBlock;
using nv::regtext::Value;

nvfuzz::Unit* g_unit = nullptr;

// Equal as a file can give them back: lines differ, and a removed value keeps only its name.
bool Same(const std::vector<KeyBlock>& a, const std::vector<KeyBlock>& b, std::string& why) {
    if (a.size() != b.size()) {
        why = std::to_string(a.size()) + " blocks read back as " + std::to_string(b.size());
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const KeyBlock &x = a[i], &y = b[i];
        why = "block " + std::to_string(i) + " (line " + std::to_string(x.line) + ")";
        if (x.path != y.path || x.remove != y.remove || x.values.size() != y.values.size()) return false;
        for (size_t k = 0; k < x.values.size(); ++k) {
            const Value &v = x.values[k], &w = y.values[k];
            why += ", value " + std::to_string(k) + " (line " + std::to_string(v.line) + ")";
            if (v.name != w.name || v.remove != w.remove) return false;
            if (!v.remove && (v.type != w.type || v.data != w.data)) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_unit = new nvfuzz::Unit("default");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::vector<KeyBlock> blocks;
    try {
        blocks = nv::regtext::parse(bytes);
    } catch (const nv::regtext::ParseError& e) {
        NVFUZZ_CHECK(e.line() >= 1, e.what());
        NVFUZZ_CHECK(std::string(e.what()).rfind("line " + std::to_string(e.line()) + ": ", 0) == 0, e.what());
        return 0;
    }

    std::string text = nv::regtext::format(blocks);  // every block a file gave can be written
    std::vector<KeyBlock> again;
    try {
        again = nv::regtext::parse(std::vector<uint8_t>(text.begin(), text.end()));
    } catch (const nv::regtext::ParseError& e) {
        nvfuzz::Fail(std::string("the written text does not read: ") + e.what() + "\n" + text);
    }
    std::string why;
    if (!Same(blocks, again, why)) nvfuzz::Fail("the written text reads differently: " + why + "\n" + text);
    NVFUZZ_CHECK(nv::regtext::format(again) == text, "writing what was read back changes the text");

    std::string file = g_unit->Scratch("import.reg");
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
    g_unit->Restore();
    nvfuzz::Quiet quiet;
    std::vector<std::string> args{"norvane-terminal", "reg", "import", file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    nvt::Console console;
    int rc = console.parse(static_cast<int>(argv.size()), argv.data());
    NVFUZZ_CHECK(rc == nvt::Console::kRun, "reg import FILE was not read as a command");
    rc = console.run();
    NVFUZZ_CHECK(rc == 0 || rc == 1, "reg import ended with " + std::to_string(rc));
    nvfuzz::RequireNothingOpen("reg import");
    return 0;
}
