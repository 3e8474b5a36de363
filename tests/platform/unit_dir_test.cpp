// Where a process finds its unit, and the links init refuses: the folder named by
// NORVANE_TERMINAL is taken as an absolute path at once, without HOME the account's home folder
// stands in (never the working folder), and a unit's folder or entries that are links are
// refused before anything is written through them.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "unit_fixture.h"

namespace {

namespace fs = std::filesystem;

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class Env {
public:
    Env(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~Env() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Runs in the given folder for the life of the object.
class InFolder {
public:
    explicit InFolder(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(old_); }

private:
    fs::path old_;
};

TEST(UnitDir, IsAbsoluteWhateverTheSettingsSay) {
    nvtest::TempDir tmp;
    InFolder here(tmp.path());
    std::string account;
    if (passwd* pw = ::getpwuid(::getuid())) account = pw->pw_dir;
    struct Row {
        const char* label;
        std::optional<std::string> unit, xdg, home;
        std::string expected;
    };
    const Row rows[] = {
        {"relative NORVANE_TERMINAL", "units/a", std::nullopt, "/home/x", tmp.path() + "/units/a"},
        {"dot segments", "./units/../b", std::nullopt, "/home/x", tmp.path() + "/b"},
        {"absolute NORVANE_TERMINAL", "/srv/unit", std::nullopt, "/home/x", "/srv/unit"},
        {"relative XDG_DATA_HOME", std::nullopt, "data", "/home/x", tmp.path() + "/data/norvane/terminal"},
        {"HOME", std::nullopt, std::nullopt, "/home/x", "/home/x/.local/share/norvane/terminal"},
        {"HOME unset", std::nullopt, std::nullopt, std::nullopt, account + "/.local/share/norvane/terminal"},
        {"HOME empty", std::nullopt, std::nullopt, "", account + "/.local/share/norvane/terminal"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.label);
        Env unit("NORVANE_TERMINAL", r.unit), xdg("XDG_DATA_HOME", r.xdg), home("HOME", r.home);
        EXPECT_EQ(nv::terminal_dir(), fs::path(r.expected).lexically_normal().string());
    }
}

TEST(UnitDir, InitRefusesLinks) {
    struct Row {
        const char* label;
        std::string entry;  // made a link to a folder or file outside the unit
        bool folder;
    };
    const Row rows[] = {
        {"the unit's folder", "", true},
        {"terminal.db", "/terminal.db", false},
        {"the write-ahead log", "/terminal.db-wal", false},
        {"the file system", "/fs", true},
        {"the windows folder", "/fs/windows", true},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.label);
        nvtest::TempDir tmp;
        std::string unit = tmp.path() + "/unit";
        std::string outside = tmp.path() + "/outside";
        fs::create_directories(outside);
        fs::create_directories(fs::path(unit + r.entry).parent_path());
        std::string target = outside + (r.folder ? "" : "/file");
        fs::create_symlink(target, unit + r.entry);
        try {
            nv::terminal_init(unit, "default", true);
            ADD_FAILURE() << "init made a unit through a link";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("is a symbolic link"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(outside + "/file"));
    }
    nv::platform_reset();
}

}  // namespace
