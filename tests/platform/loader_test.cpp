// The loader with norvane.dll: finding the module by its unit name in the program's folder,
// counting loads, looking up exactly the library's own exports, the "module" and "export"
// faults, and many load/call/free cycles that leave nothing open.
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "unit_fixture.h"

namespace {

const std::string kLibraryFile = std::string(NORVANE_BIN_DIR) + "/norvane.dll";
constexpr DWORD kSentinelError = 0xdeadbeef;

// The names the library's linker script exports.
std::set<std::string> MapNames() {
    std::ifstream in(std::string(NORVANE_SOURCE_DIR) + "/library/exports.map");
    std::stringstream s;
    s << in.rdbuf();
    std::string text = std::regex_replace(s.str(), std::regex(R"(/\*[^]*?\*/)"), "");
    auto global = text.find("global:");
    auto local = text.find("local:");
    std::set<std::string> names;
    if (global == std::string::npos || local == std::string::npos) return names;
    std::string body = text.substr(global + 7, local - global - 7);
    std::regex name(R"(([A-Za-z_][A-Za-z0-9_]*)\s*;)");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), name); it != std::sregex_iterator();
         ++it)
        names.insert((*it)[1]);
    return names;
}

// The defined global and weak names of one ELF class's dynamic symbol tables.
template <class Ehdr, class Shdr, class Sym>
void AddDefinedDynamicSymbols(const char* base, std::set<std::string>& out) {
    auto eh = reinterpret_cast<const Ehdr*>(base);
    auto sh = reinterpret_cast<const Shdr*>(base + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_DYNSYM) continue;
        auto syms = reinterpret_cast<const Sym*>(base + sh[i].sh_offset);
        const char* strings = base + sh[sh[i].sh_link].sh_offset;
        size_t count = sh[i].sh_size / sizeof(Sym);
        for (size_t j = 1; j < count; ++j) {
            int bind = ELF64_ST_BIND(syms[j].st_info);  // the same bits in both classes
            if (syms[j].st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK))
                continue;
            out.insert(strings + syms[j].st_name);
        }
    }
}

// Every symbol the module file defines in its dynamic symbol table: what any loader could find.
// The module is of the build's own class: 64-bit here, 32-bit in the ARM build.
std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::set<std::string> out;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return out;
    struct stat st {};
    ::fstat(fd, &st);
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return out;
    auto base = static_cast<const char*>(map);
    if (base[EI_CLASS] == ELFCLASS32)
        AddDefinedDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(base, out);
    else
        AddDefinedDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(base, out);
    ::munmap(map, static_cast<size_t>(st.st_size));
    return out;
}

class LoaderTest : public nvtest::UnitTest {
protected:
    static std::vector<std::string> Modules() {
        std::vector<std::string> out;
        for (auto& o : nv::open_objects())
            if (o.kind == "module") out.push_back(o.name);
        return out;
    }
    static FARPROC Find(HMODULE m, const std::string& name) {
        auto w = nv::utf16(name);
        return GetProcAddressW(m, w.c_str());
    }
};

// The unit's names compare without regard to case; every spelling is one module, counted.
TEST_F(LoaderTest, OneModuleUnderEverySpellingCounted) {
    const char16_t* spellings[] = {u"norvane.dll", u"NORVANE.DLL", u"Norvane.Dll"};
    std::vector<HMODULE> loaded;
    for (auto s : spellings) {
        SetLastError(kSentinelError);
        HMODULE m = LoadLibraryW(s);
        ASSERT_NE(m, nullptr) << nv::utf8(s) << " error " << GetLastError();
        EXPECT_EQ(GetLastError(), 0u);
        loaded.push_back(m);
    }
    EXPECT_EQ(loaded[1], loaded[0]);
    EXPECT_EQ(loaded[2], loaded[0]);
    EXPECT_EQ(Modules().size(), 1u);
    // Each load needs its free; the module stays usable until the last one.
    for (size_t i = 0; i < loaded.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Modules().size(), 1u);
        EXPECT_NE(Find(loaded[0], "WLanTurnon"), nullptr);
        EXPECT_TRUE(FreeLibrary(loaded[i]));
    }
    EXPECT_EQ(Modules(), std::vector<std::string>{});
    // A freed module's handle is refused.
    EXPECT_EQ(Find(loaded[0], "WLanTurnon"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FreeLibrary(loaded[0]));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls({"LoadLibraryW", "FreeLibrary"}),
        {R"(LoadLibraryW("norvane.dll") = 0x100)", R"(LoadLibraryW("NORVANE.DLL") = 0x100)",
         R"(LoadLibraryW("Norvane.Dll") = 0x100)", "FreeLibrary(0x100) = 1",
         "FreeLibrary(0x100) = 1", "FreeLibrary(0x100) = 1", "FreeLibrary(0x100) = 0"}));
}

TEST_F(LoaderTest, NamesThatFindNothing) {
    struct Row {
        const char* label;
        const char16_t* name;
        DWORD error;
    };
    const std::u16string hostPath = nv::utf16(kLibraryFile);
    const Row rows[] = {
        {"no such module", u"missing.dll", ERROR_MOD_NOT_FOUND},
        {"a host path", hostPath.c_str(), ERROR_MOD_NOT_FOUND},
        {"not in the unit's windows folder", u"\\windows\\norvane.dll", ERROR_MOD_NOT_FOUND},
        {"empty name", u"", ERROR_INVALID_PARAMETER},
        {"no name", nullptr, ERROR_INVALID_PARAMETER},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(row.name), nullptr);
        EXPECT_EQ(GetLastError(), row.error);
    }
    EXPECT_EQ(Modules(), std::vector<std::string>{});
}

// Something that is not a regular file under a module's name is never opened: a FIFO would
// make the open wait for a writer forever. The load and the version size answer at once, as
// for a missing module. A watchdog ends the program when a call hangs.
TEST_F(LoaderTest, FifoUnderAModuleNameIsPassedOver) {
    const std::string fifo = dir_ + "/fs/windows/stuck.dll";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::fprintf(stderr, "a call on a FIFO module did not return within 10 s\n");
            std::_Exit(1);
        }
    });
    SetLastError(kSentinelError);
    EXPECT_EQ(LoadLibraryW(u"stuck.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    SetLastError(kSentinelError);
    EXPECT_EQ(GetFileVersionInfoSizeW(u"stuck.dll", nullptr), 0u);
    EXPECT_NE(GetLastError(), kSentinelError);
    done = true;
    watchdog.join();
    EXPECT_EQ(Modules(), std::vector<std::string>{});
}

// A module file replaced by a FIFO between the search and the load, over and over: the loader
// opens the file once and maps what it opened, so no load ever waits on the FIFO. Each load
// gives the module or fails as for a missing one. A watchdog ends the program when a call hangs.
TEST_F(LoaderTest, FifoSwappedInDuringTheLoadNeverBlocks) {
    const std::string windows = dir_ + "/fs/windows";
    const std::string target = windows + "/swap.dll", real = windows + "/real.bin", fifo = windows + "/fifo.bin";
    {
        std::ifstream in(kLibraryFile, std::ios::binary);
        std::ofstream out(real, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done) {
            ::rename(real.c_str(), target.c_str());
            ::rename(target.c_str(), real.c_str());
            ::rename(fifo.c_str(), target.c_str());
            ::rename(target.c_str(), fifo.c_str());
        }
    });
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::fprintf(stderr, "a load raced by a FIFO did not return within 60 s\n");
            std::_Exit(1);
        }
    });
    int loaded = 0, missing = 0, other = 0;
    for (int i = 0; i < 2000; ++i) {
        SetLastError(kSentinelError);
        HMODULE m = LoadLibraryW(u"swap.dll");
        if (m) {
            ++loaded;
            auto f = nvtest::Export<BOOL(DWORD)>(m, "WLanTurnon");
            other += !(f && f(1));
            other += !FreeLibrary(m);
        } else if (GetLastError() == static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) {
            ++missing;
        } else {
            ++other;
        }
    }
    done = true;
    swapper.join();
    watchdog.join();
    EXPECT_EQ(other, 0) << loaded << " loaded, " << missing << " not found";
    EXPECT_GT(loaded + missing, 0);
    EXPECT_EQ(Modules(), std::vector<std::string>{});
}

// Exactly the names of the linker script: each is found, the file defines nothing else, and
// what the library only links against or keeps inside is not found.
TEST_F(LoaderTest, ExportsExactlyTheLinkerScriptNames) {
    const auto names = MapNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(DefinedDynamicSymbols(kLibraryFile), names);

    HMODULE m = LoadLibraryW(u"norvane.dll");
    ASSERT_NE(m, nullptr);
    for (auto& n : names) EXPECT_NE(Find(m, n), nullptr) << n;
    const std::string others[] = {
        "CreateFileW", "DeviceIoControl", "CloseHandle", "Sleep",  // linked against
        "NvRegisterDllEntry", "DllMain", "NorvaneEntry",           // entry plumbing
        "_ZN7norvane17OpenControlDriverEv", "OpenControlDriver", "SendRequest", "SendDword",
        "wlanturnon", "WLANTURNON", "WLanTurnOn", "WLanTurnon ", "",  // names are case-exact
        "_init", "_fini", "malloc",
    };
    for (auto& n : others) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Find(m, n), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    // Exports are looked up by name only.
    EXPECT_EQ(GetProcAddressW(m, reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(1))), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // A handle that is not a module.
    EXPECT_EQ(GetProcAddressW(reinterpret_cast<HMODULE>(HKEY_LOCAL_MACHINE), u"WLanTurnon"),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(FreeLibrary(m));
}

TEST_F(LoaderTest, ModuleFault) {
    struct Row {
        const char* label;
        const char* target;
        int64_t count;
        DWORD error;
        int failures;  // of four loads, from the first
    };
    const Row rows[] = {
        {"once", "norvane.dll", 1, 0, 1},
        {"twice, any case", "NORVANE.DLL", 2, 0, 2},
        {"always", "Norvane.dll", -1, 0, 4},
        {"with its own error", "norvane.dll", 1, ERROR_BAD_EXE_FORMAT, 1},
        {"another module", "other.dll", -1, 0, 0},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        nv::fault_clear();
        nv::fault_add("module", row.target, row.count, row.error);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            HMODULE m = LoadLibraryW(u"norvane.dll");
            if (i < row.failures) {
                EXPECT_EQ(m, nullptr);
                EXPECT_EQ(GetLastError(), row.error ? row.error : ERROR_MOD_NOT_FOUND);
            } else {
                ASSERT_NE(m, nullptr);
                EXPECT_TRUE(FreeLibrary(m));
            }
        }
        EXPECT_EQ(Modules(), std::vector<std::string>{});
    }
}

TEST_F(LoaderTest, ExportFault) {
    nv::fault_add("export", "norvane.dll!GetIPMMode", -1, 0);
    nv::fault_add("export", "NORVANE.DLL!ScanLEDTurnOn", 1, 0);
    HMODULE m = LoadLibraryW(u"Norvane.dll");
    ASSERT_NE(m, nullptr);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Find(m, "GetIPMMode"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
        EXPECT_NE(Find(m, "SetIPMMode"), nullptr);
    }
    EXPECT_EQ(Find(m, "ScanLEDTurnOn"), nullptr);
    EXPECT_NE(Find(m, "ScanLEDTurnOn"), nullptr);
    nv::fault_clear();
    EXPECT_NE(Find(m, "GetIPMMode"), nullptr);
    EXPECT_TRUE(FreeLibrary(m));
}

// Loading for one call and unloading at once, many times over, leaves no module, handle, key
// or event behind.
TEST_F(LoaderTest, ThousandLoadCallFreeCycles) {
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
        HMODULE m = LoadLibraryW(u"norvane.dll");
        if (!m) {
            ++failures;
            continue;
        }
        if (i % 2) {
            auto f = nvtest::Export<BOOL(DWORD)>(m, "WLanTurnon");
            failures += !(f && f(i % 4 == 1));
        } else {
            auto f = nvtest::Export<BOOL(DWORD*)>(m, "GetIPMMode");
            DWORD mode = 0xdeadbeef;
            failures += !(f && f(&mode) && mode == 2);
        }
        failures += !FreeLibrary(m);
    }
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(nv::open_objects().empty());
}

// A module that another reference keeps mapped once its last handle is freed keeps the
// descriptor it was mapped through: the linker knows it by that descriptor's name, which must
// name no other file meanwhile. Once nothing holds it, it loads and frees as before.
TEST_F(LoaderTest, ModuleKeptMappedKeepsItsDescriptor) {
    HMODULE m = LoadLibraryW(u"norvane.dll");
    ASSERT_NE(m, nullptr);
    auto f = nvtest::Export<BOOL(DWORD*)>(m, "GetIPMMode");
    ASSERT_NE(f, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(f), &info), 0);
    const std::string mapped = info.dli_fname;
    ASSERT_EQ(mapped.rfind("/proc/self/fd/", 0), 0u) << mapped;
    void* other = dlopen(mapped.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(FreeLibrary(m));
    char target[4096] = {};
    ssize_t n = readlink(mapped.c_str(), target, sizeof target - 1);
    EXPECT_GT(n, 0) << "the descriptor of a module still mapped was closed";
    EXPECT_NE(std::string(target).find("norvane.dll"), std::string::npos) << target;
    dlclose(other);
    m = LoadLibraryW(u"norvane.dll");
    ASSERT_NE(m, nullptr);
    f = nvtest::Export<BOOL(DWORD*)>(m, "GetIPMMode");
    DWORD mode = 0;
    EXPECT_TRUE(f && f(&mode) && mode == 2);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_TRUE(nv::open_objects().empty());
}

// Dropping every handle (what a test does between units) also drops modules: loading again
// gives a working module.
TEST_F(LoaderTest, LoadsAgainAfterHandlesAreDropped) {
    HMODULE m = LoadLibraryW(u"norvane.dll");
    ASSERT_NE(m, nullptr);
    nv::platform_reset();
    EXPECT_EQ(Modules(), std::vector<std::string>{});
    m = LoadLibraryW(u"norvane.dll");
    ASSERT_NE(m, nullptr);
    auto f = nvtest::Export<BOOL(DWORD)>(m, "WLanTurnon");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f(1));
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_TRUE(nv::open_objects().empty());
}

// A folder looked through without regard to case is remembered only while it stands as it was:
// once it has changed, a name it did not hold is found when its file has come, and a file found
// before is not found once it has gone. The folder is first left alone past the moment in which
// a change could leave its times as they were, so that the looks are remembered.
TEST_F(LoaderTest, AFolderLookedThroughFollowsItsChanges) {
    nvtest::TempDir folder;
    const std::string dir = folder.path();
    std::filesystem::copy_file(kLibraryFile, dir + "/Other.dll");
    const char* was = std::getenv("NORVANE_LIBRARY_PATH");
    const std::string saved = was ? was : "";
    ::setenv("NORVANE_LIBRARY_PATH", dir.c_str(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));

    HMODULE m = LoadLibraryW(u"other.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(FreeLibrary(m));
    SetLastError(kSentinelError);
    EXPECT_EQ(LoadLibraryW(u"later.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    // One change of the folder: the file found goes, and the one missing comes.
    ASSERT_EQ(std::rename((dir + "/Other.dll").c_str(), (dir + "/LATER.dll").c_str()), 0);
    SetLastError(kSentinelError);
    EXPECT_EQ(LoadLibraryW(u"other.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    m = LoadLibraryW(u"later.dll");
    EXPECT_NE(m, nullptr);
    if (m) {
        EXPECT_TRUE(FreeLibrary(m));
    }
    // The version query finds its file the same way.
    EXPECT_GT(GetFileVersionInfoSizeW(u"Later.DLL", nullptr), 0u);

    if (was) {
        ::setenv("NORVANE_LIBRARY_PATH", saved.c_str(), 1);
    } else {
        ::unsetenv("NORVANE_LIBRARY_PATH");
    }
    EXPECT_EQ(Modules(), std::vector<std::string>{});
}

// The descriptors a freed module leaves for the next load of its file: a file put in its place
// under the same name is the file mapped by the next load, and the descriptors left open stay
// few however many module files were loaded and freed.
TEST_F(LoaderTest, AModuleFileReplacedIsMappedAfresh) {
    nvtest::TempDir folder;
    const std::string dir = folder.path();
    const std::string install = std::string(NORVANE_BIN_DIR) + "/NorvaneInstall.dll";
    std::filesystem::copy_file(kLibraryFile, dir + "/swapped.dll");
    const char* was = std::getenv("NORVANE_LIBRARY_PATH");
    const std::string saved = was ? was : "";
    ::setenv("NORVANE_LIBRARY_PATH", dir.c_str(), 1);

    HMODULE m = LoadLibraryW(u"swapped.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(Find(m, "WLanTurnon"), nullptr);
    EXPECT_TRUE(FreeLibrary(m));
    // Another module under the same name, in a new file moved into its place.
    std::filesystem::copy_file(install, dir + "/swapped.new");
    ASSERT_EQ(std::rename((dir + "/swapped.new").c_str(), (dir + "/swapped.dll").c_str()), 0);
    m = LoadLibraryW(u"swapped.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(Find(m, "Install_Init"), nullptr);
    EXPECT_EQ(Find(m, "WLanTurnon"), nullptr);
    EXPECT_TRUE(FreeLibrary(m));

    // Six module files loaded and freed in turn leave at most four descriptors on them.
    for (int i = 0; i < 6; ++i) {
        const std::string name = "module" + std::to_string(i) + ".dll";
        std::filesystem::copy_file(kLibraryFile, dir + "/" + name);
        std::u16string wide(name.begin(), name.end());
        HMODULE each = LoadLibraryW(wide.c_str());
        ASSERT_NE(each, nullptr) << name;
        EXPECT_TRUE(FreeLibrary(each));
    }
    int open = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(fds)) {
            char target[4096] = {};
            std::string link = std::string("/proc/self/fd/") + e->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind(dir, 0) == 0)
                ++open;
        }
        ::closedir(fds);
    }
    EXPECT_LE(open, 4);

    if (was) {
        ::setenv("NORVANE_LIBRARY_PATH", saved.c_str(), 1);
    } else {
        ::unsetenv("NORVANE_LIBRARY_PATH");
    }
    EXPECT_EQ(Modules(), std::vector<std::string>{});
}

}  // namespace
