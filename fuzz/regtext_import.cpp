// The registry text format (.reg files) and the console's import of it. Any bytes are read
// without harm: a malformed file is refused with the line it went wrong on. What is accepted
// writes back out as text that reads as the same blocks, and that text writes out unchanged.
// An accepted file is then imported into a unit by the console (reg import), which ends with
// success or a failure message, never anything left open; after a success the values of the
// file's last block, which nothing after it can change, read back as the file gives them.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "console.h"
#include "fuzz_unit.h"
#include "norvane/platform.h"
#include "norvane/registry_roots.h"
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

// The root a block's path names, or null.
HKEY RootOf(const std::u16string& path, std::u16string& rest) {
    size_t slash = path.find(u'\\');
    std::u16string root = path.substr(0, slash);
    for (auto& c : root)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    rest = slash == std::u16string::npos ? u"" : path.substr(slash + 1);
    for (auto& r : nv::registry::kRoots)
        if (root == std::u16string(r.name, r.name + std::strlen(r.name)) ||
            root == std::u16string(r.abbr, r.abbr + std::strlen(r.abbr)))
            return r.handle();
    return nullptr;
}

void CheckLastBlock(const KeyBlock& b) {
    if (b.remove) return;
    std::u16string rest;
    HKEY root = RootOf(b.path, rest);
    NVFUZZ_CHECK(root != nullptr, "an import with an unknown root succeeded");
    HKEY key = nullptr;
    NVFUZZ_CHECK(RegOpenKeyExW(root, rest.c_str(), 0, 0, &key) == ERROR_SUCCESS,
                 "the last block's key is missing after the import");
    for (size_t i = 0; i < b.values.size(); ++i) {
        const Value& v = b.values[i];
        // A later value of the block may name the same value in another case; names that are
        // equal without regard to case are as long as each other, so such a value is left out.
        bool later = false;
        for (size_t k = i + 1; k < b.values.size(); ++k) later |= b.values[k].name.size() == v.name.size();
        if (later) continue;
        std::string where = "value " + std::to_string(i) + " of the last block (line " + std::to_string(v.line) + ")";
        DWORD type = 0, size = 0;
        LONG rc = RegQueryValueExW(key, v.name.c_str(), nullptr, &type, nullptr, &size);
        if (v.remove) {
            NVFUZZ_CHECK(rc == ERROR_FILE_NOT_FOUND, where + " is still there after its removal");
            continue;
        }
        NVFUZZ_CHECK(rc == ERROR_SUCCESS, where + " is missing after the import");
        std::vector<uint8_t> data(size + 1);
        rc = RegQueryValueExW(key, v.name.c_str(), nullptr, &type, data.data(), &size);
        data.resize(size);
        NVFUZZ_CHECK(rc == ERROR_SUCCESS && type == v.type && data == v.data, where + " reads back differently");
    }
    RegCloseKey(key);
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
    if (rc == 0 && !blocks.empty()) CheckLastBlock(blocks.back());
    nvfuzz::RequireNothingOpen("reading the import back");
    return 0;
}
