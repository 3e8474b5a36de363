// install and uninstall: what the unit's cabinet installer does with the cabinet of
// norvane.dll, done by the console. The hook library NorvaneInstall.dll is loaded through the
// platform loader (as the installer loads it) and its hooks are called in the installer's
// order: Install_Init, the copy, Install_Exit; or Uninstall_Init, the removal, Uninstall_Exit.
// What the hooks did is read back from the unit: its \windows listing before and after, its
// restart count, and the hook's debug lines in the trace.
#include "install_cmd.h"
#include "module_check.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>

#include "NorvaneInstall.h"

namespace nvt {

namespace {

constexpr const char16_t* kHookModule = u"NorvaneInstall.dll";
constexpr const char16_t* kUnitFolder = u"windows";
constexpr const char16_t* kUnitLibrary = u"windows\\norvane.dll";
// The folder the cabinet installs into, as the installer tells the hooks.
constexpr const char16_t* kInstallDir = u"\\windows";

std::string program_dir() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    return std::filesystem::path(std::string(buf, static_cast<size_t>(n))).parent_path().string();
}

// The library to install when none is named: the one beside the console (a build tree), else
// the one in the module folder beside the platform library (an installed tree keeps the modules
// in lib/norvane, the packages in /usr/lib/<triplet>/norvane), else one beside it.
std::string default_library() {
    std::string here = program_dir() + "/norvane.dll";
    std::error_code ec;
    if (std::filesystem::is_regular_file(here, ec)) return here;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) && info.dli_fname) {
        auto libDir = std::filesystem::path(info.dli_fname).parent_path();
        for (auto candidate : {libDir / "norvane" / "norvane.dll", libDir / "norvane.dll"})
            if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    }
    return here;
}

std::string unit_name(const std::u16string& name) { return "\\windows\\" + nv::utf8(name); }

bool same_name(const std::u16string& a, const std::u16string& b) {
    return lower(nv::utf8(a)) == lower(nv::utf8(b));
}

bool listed(const std::vector<std::u16string>& names, const std::u16string& name) {
    return std::any_of(names.begin(), names.end(), [&](auto& n) { return same_name(n, name); });
}

struct Restarts {
    int64_t count = 0;
    std::string lastCause;
};

Restarts restarts() {
    Json s = Json::parse(nv::unit_status_json());
    const Json& r = s.value("restarts", Json::object());
    return {r.value("count", int64_t{0}), r.value("lastCause", std::string())};
}

// The hook library, loaded for one command and freed with this object.
class Hook {
public:
    Hook() {
        module_ = LoadLibraryW(kHookModule);
        if (!module_)
            throw Failure("cannot load NorvaneInstall.dll (error " + error_text(GetLastError()) +
                          "): looked in $NORVANE_LIBRARY_PATH, the console's folder " +
                          program_dir() + ", the platform library's folder, its norvane/ and \\windows of the unit");
    }
    ~Hook() { FreeLibrary(module_); }
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

    template <class Fn>
    Fn* get(const char16_t* name) {
        FARPROC f = GetProcAddressW(module_, name);
        if (!f)
            throw Failure("NorvaneInstall.dll has no export " +
                          nv::utf8(std::u16string(name)));
        return reinterpret_cast<Fn*>(reinterpret_cast<void*>(f));
    }

private:
    HMODULE module_ = nullptr;
};

// The hook's debug lines since mark, as the hook wrote them less the line end.
std::vector<std::string> hook_lines(int64_t mark) {
    std::vector<std::string> out;
    for (auto& r : nv::trace_since(mark)) {
        if (r.op != "NKDbgPrintfW") continue;
        // The trace keeps the text quoted with C escapes; tabs become one blank here.
        std::string line;
        const std::string& a = r.args;
        for (size_t i = 1; i + 1 < a.size(); ++i) {
            if (a[i] == '\\' && i + 2 < a.size()) {
                char c = a[++i];
                if (c == 't') line += ' ';
                else if (c == 'r' || c == 'n') continue;
                else line += c;
            } else {
                line += a[i];
            }
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// The library to install, copied once into a private file before anything on the unit changes:
// what is checked is what is copied, and a source that changes, goes away or is the unit's own
// library (which the hook moves aside) can no longer fail the copy half-way. The source is
// opened without waiting (a FIFO or device never blocks here) and must be a regular file.
class Snapshot {
public:
    explicit Snapshot(const std::string& source) {
        int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (in < 0)
            throw Failure("cannot read " + source + ": " + std::strerror(errno) + "; nothing was changed");
        struct stat st {};
        if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(in);
            throw Failure("no library to install at " + source + ": not a regular file; nothing was changed");
        }
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/norvane-install-XXXXXX";
        int out = ::mkstemp(path_.data());
        if (out < 0) {
            int e = errno;
            ::close(in);
            path_.clear();
            throw Failure("cannot make a copy of the library to install: " + std::string(std::strerror(e)) +
                          "; nothing was changed");
        }
        char buf[1 << 16];
        std::string why;
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = std::strerror(errno);
                break;
            }
            if (n == 0) break;
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) {
                    why = std::strerror(errno);
                    break;
                }
                done += w;
            }
            if (!why.empty()) break;
        }
        ::fchmod(out, st.st_mode & 0755);
        ::close(in);
        if (::close(out) != 0 && why.empty()) why = std::strerror(errno);
        if (!why.empty())
            throw Failure("cannot read " + source + ": " + why + "; nothing was changed");
    }
    ~Snapshot() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The second name an install keeps for the old library (KeepOld): never a name the hook made.
bool kept_name(const std::u16string& n) { return nv::utf8(n).rfind(kKeepPrefix, 0) == 0; }

// Puts the library the hook moved aside back under its own name, after a copy that failed:
// the unit keeps the module it had. Empty when it is back; else why not.
std::string put_back(const std::u16string& movedTo) {
    std::u16string from = u"\\windows\\" + movedTo;
    if (MoveFileW(from.c_str(), u"\\windows\\norvane.dll")) return {};
    return "error " + error_text(GetLastError());
}

// A second name for the library on the unit while an install runs, held (flock) by the
// install: if the install is stopped between the hook's move and the copy, the next command
// puts it back (settle_install). Gone again when the install ends.
class KeepOld {
public:
    KeepOld(const std::string& dir, const std::vector<std::u16string>& names) {
        for (auto& n : names)
            if (lower(nv::utf8(n)) == "norvane.dll") from_ = dir + "/fs/windows/" + nv::utf8(n);
        if (from_.empty()) return;
        path_ = dir + "/fs/windows/" + kKeepPrefix + std::to_string(::getpid());
        ::unlink(path_.c_str());
        if (::link(from_.c_str(), path_.c_str()) != 0) {
            path_.clear();
            return;
        }
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~KeepOld() {
        if (!path_.empty()) ::unlink(path_.c_str());
        if (fd_ >= 0) ::close(fd_);
    }
    KeepOld(const KeepOld&) = delete;
    KeepOld& operator=(const KeepOld&) = delete;

private:
    std::string from_, path_;
    int fd_ = -1;
};

struct InstallOptions {
    std::string library;
    bool json = false;
};

int run_install(const InstallOptions& o) {
    require_unit();
    std::string library = o.library.empty() ? default_library() : o.library;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(library, ec))
        throw Failure("no library to install at " + library +
                      (o.library.empty() ? " (build norvane.dll or give --library FILE)" : ""));
    library = std::filesystem::absolute(library, ec).lexically_normal().string();
    Snapshot snapshot(library);
    // Only a norvane.dll goes onto the unit: anything else would be installed and the unit
    // restarted into a library that cannot load.
    if (auto why = not_a_norvane_library(snapshot.path()))
        throw Failure("will not install " + library + ": it " + *why + "; nothing was changed");

    auto before = nv::unit_files(kUnitFolder);
    bool previouslyInstalled = listed(before, u"norvane.dll");
    Restarts restartsBefore = restarts();
    int64_t mark = nv::trace_mark();

    Hook hook;
    KeepOld keep(nv::terminal_dir(), before);
    auto* installInit = hook.get<InstallInitFn>(u"Install_Init");
    auto* installExit = hook.get<InstallExitFn>(u"Install_Exit");

    int initResult = installInit(nullptr, TRUE, previouslyInstalled, kInstallDir);
    if (initResult != codeINSTALL_INIT_CONTINUE)
        throw Failure("Install_Init returned " + std::to_string(initResult) +
                      ": the hook cancelled the installation; nothing was copied");
    // As the installer does: a file that cannot be written is counted, and the hook is told.
    WORD failedFiles = 0;
    std::string copyError, putBackError;
    bool putBack = false;
    try {
        nv::unit_copy_in(snapshot.path(), kUnitLibrary);
    } catch (const std::exception& e) {
        failedFiles = 1;
        copyError = std::string(e.what());
        size_t at = copyError.find(snapshot.path());
        if (at != std::string::npos) copyError.replace(at, snapshot.path().size(), library);
        // A failed installation leaves the unit its module: the one moved aside goes back.
        auto now = nv::unit_files(kUnitFolder);
        if (!listed(now, u"norvane.dll")) {
            for (auto& n : now)
                if (!listed(before, n) && !kept_name(n)) {
                    putBackError = put_back(n);
                    putBack = putBackError.empty();
                    break;
                }
        }
    }
    int exitResult = installExit(nullptr, kInstallDir, 0, failedFiles, 0, 0, 0);

    auto after = nv::unit_files(kUnitFolder);
    Restarts restartsAfter = restarts();
    auto lines = hook_lines(mark);
    // Where the old library went: the name that is new in \windows besides the library's own.
    std::optional<std::u16string> moved;
    for (auto& n : after)
        if (!listed(before, n) && !same_name(n, u"norvane.dll") && !kept_name(n)) moved = n;
    bool restarted = restartsAfter.count > restartsBefore.count;

    if (o.json) {
        Json j;
        j["library"] = library;
        j["installedAs"] = copyError.empty() ? Json(unit_name(u"norvane.dll")) : Json(nullptr);
        j["copyError"] = copyError.empty() ? Json(nullptr) : Json(copyError);
        j["previouslyInstalled"] = previouslyInstalled;
        j["previousMovedTo"] = moved ? Json(unit_name(*moved)) : Json(nullptr);
        j["previousPutBack"] = putBack;
        if (!putBackError.empty()) j["putBackError"] = putBackError;
        j["installInit"] = initResult;
        j["installExit"] = exitResult;
        j["failedFiles"] = failedFiles;
        j["restarted"] = restarted;
        j["restarts"] = {{"count", restartsAfter.count}, {"lastCause", restartsAfter.lastCause}};
        j["hookLines"] = lines;
        print_json(j);
    } else {
        if (copyError.empty())
            std::cout << "installed " << library << " as " << unit_name(u"norvane.dll") << '\n';
        else
            std::cout << "could not copy the library: " << copyError << '\n';
        if (putBack)
            std::cout << "the old library was put back as " << unit_name(u"norvane.dll") << '\n';
        else if (!putBackError.empty())
            std::cout << "the old library could not be put back (" << putBackError << ")\n";
        if (moved)
            std::cout << "the old library was moved aside to " << unit_name(*moved) << '\n';
        else if (previouslyInstalled)
            std::cout << "the old library could not be moved aside"
                      << (copyError.empty() ? " and was replaced in place" : "") << '\n';
        else
            std::cout << "no library was on the unit before\n";
        if (restarted)
            std::cout << "the unit restarted: " << restartsAfter.lastCause << " (restart "
                      << restartsAfter.count << ")\n";
        else
            std::cout << "the unit did not restart\n";
        if (!lines.empty()) {
            std::cout << "hook:\n";
            for (auto& l : lines) std::cout << "  " << l << '\n';
        }
    }
    if (!copyError.empty()) return 1;
    return 0;
}

struct UninstallOptions {
    bool json = false;
};

int run_uninstall(const UninstallOptions& o) {
    require_unit();
    int64_t mark = nv::trace_mark();
    Hook hook;
    auto* uninstallInit = hook.get<UninstallInitFn>(u"Uninstall_Init");
    auto* uninstallExit = hook.get<UninstallExitFn>(u"Uninstall_Exit");
    int initResult = uninstallInit(nullptr, kInstallDir);
    if (initResult != codeUNINSTALL_INIT_CONTINUE)
        throw Failure("Uninstall_Init returned " + std::to_string(initResult) +
                      ": the hook cancelled the removal; nothing was removed");
    bool removed = nv::unit_remove(kUnitLibrary);
    int exitResult = uninstallExit(nullptr);
    // Copies that installations moved aside stay on the unit; nothing removes them.
    std::vector<std::string> kept;
    for (auto& n : nv::unit_files(kUnitFolder)) {
        std::string l = lower(nv::utf8(n));
        if (l.rfind("norvane", 0) == 0 && (l.ends_with(".dll") || l.ends_with(".dl_")))
            kept.push_back(unit_name(n));
    }
    auto lines = hook_lines(mark);
    if (o.json) {
        print_json({{"removed", removed ? Json(unit_name(u"norvane.dll")) : Json(nullptr)},
                    {"uninstallInit", initResult},
                    {"uninstallExit", exitResult},
                    {"keptCopies", kept},
                    {"hookLines", lines}});
    } else {
        if (removed)
            std::cout << "removed " << unit_name(u"norvane.dll") << '\n';
        else
            std::cout << "no " << unit_name(u"norvane.dll") << " on the unit; nothing removed\n";
        for (auto& k : kept) std::cout << "kept " << k << " (moved aside by an installation)\n";
    }
    return 0;
}

}  // namespace

void add_install_commands(CLI::App& app, Action& action) {
    auto install = std::make_shared<InstallOptions>();
    auto* i = app.add_subcommand(
        "install",
        "Install norvane.dll on the unit as the cabinet installer does: NorvaneInstall's "
        "Install_Init moves the library already there aside, the new one is copied to "
        "\\windows\\norvane.dll, Install_Exit restarts the unit");
    i->add_option("--library", install->library,
                  "The library to install (default: norvane.dll in the console's folder)");
    i->add_flag("--json", install->json, "Output as JSON");
    i->callback([install, &action] { action = [install] { return run_install(*install); }; });

    auto uninstall = std::make_shared<UninstallOptions>();
    auto* u = app.add_subcommand(
        "uninstall",
        "Remove \\windows\\norvane.dll from the unit between NorvaneInstall's Uninstall_Init "
        "and Uninstall_Exit");
    u->add_flag("--json", uninstall->json, "Output as JSON");
    u->callback([uninstall, &action] { action = [uninstall] { return run_uninstall(*uninstall); }; });
}

}  // namespace nvt
