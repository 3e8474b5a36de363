// Named events that a killed process held: its references are given back once it is found
// dead, so a single-instance check (CreateEventW of the program's name answering
// ERROR_ALREADY_EXISTS) finds no instance after the instance was killed, and events do not pile
// up in the unit's status. A process that is still running keeps what it holds.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "unit_fixture.h"

extern char** environ;

namespace {

// ---- the other process ------------------------------------------------------------------------
// The test binary started with NV_EVENT_HOLDER=<count>:<ready file> creates events
// "NvHolder0".."NvHolder<count-1>", says so by making the ready file, and waits to be killed.

[[maybe_unused]] const int kHolder = [] {
    const char* spec = std::getenv("NV_EVENT_HOLDER");
    if (!spec) return 0;
    std::string s = spec;
    int count = std::atoi(s.substr(0, s.find(':')).c_str());
    std::string ready = s.substr(s.find(':') + 1);
    for (int i = 0; i < count; ++i) {
        std::u16string name = u"NvHolder" + nv::utf16(std::to_string(i));
        if (!CreateEventW(nullptr, FALSE, FALSE, name.c_str())) ::_exit(10);
    }
    std::ofstream(ready) << "ready";
    for (;;) ::pause();
}();

class Holder {
public:
    Holder(int count, const std::string& dir) : ready_(dir + "/.holder-ready") {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("NV_EVENT_HOLDER=" + std::to_string(count) + ":" + ready_);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // The program's own path (under a checker such as valgrind, /proc/self/exe itself names
        // the checker).
        std::error_code ec;
        std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        std::vector<std::string> command = nvtest::ProgramCommand(exe);
        std::vector<char*> argv;
        for (auto& a : command) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (ec || ::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }
    ~Holder() { Kill(); }
    // Waits until the events are made; false when the process ended before.
    bool Ready() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (std::filesystem::exists(ready_)) return true;
            int status = 0;
            if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::string ready_;
    pid_t pid_ = -1;
};

// ---- the tests --------------------------------------------------------------------------------

class EventReclaim : public nvtest::UnitTest {
protected:
    // Whether another process already has the event: the single-instance check.
    static DWORD CheckInstance(const char16_t* name) {
        SetLastError(0xdeadbeef);
        HANDLE e = CreateEventW(nullptr, FALSE, FALSE, name);
        DWORD err = GetLastError();
        EXPECT_NE(e, nullptr);
        if (e) CloseHandle(e);
        return err;
    }
    static int HolderEventsInStatus() {
        int n = 0;
        auto status = nlohmann::json::parse(nv::unit_status_json());
        for (auto& e : status["events"]) n += e["name"].get<std::string>().rfind("NvHolder", 0) == 0;
        return n;
    }
};

TEST_F(EventReclaim, SingleInstanceCheckAfterTheInstanceWasKilled) {
    Holder holder(1, dir_);
    ASSERT_TRUE(holder.Ready());
    // Running, the instance is found; the check's own handle, closed, takes nothing from it.
    EXPECT_EQ(CheckInstance(u"NvHolder0"), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(CheckInstance(u"nvholder0"), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(HolderEventsInStatus(), 1);

    holder.Kill();
    EXPECT_EQ(CheckInstance(u"NvHolder0"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(HolderEventsInStatus(), 0);
}

TEST_F(EventReclaim, ReferencesOfTheKilledAreGivenBackTheLivingKeepTheirs) {
    // This process holds one of the events too: it outlives the killed holder, with its own
    // count, and goes when this process closes it.
    Holder holder(50, dir_);
    ASSERT_TRUE(holder.Ready());
    SetLastError(0);
    HANDLE mine = CreateEventW(nullptr, FALSE, FALSE, u"NvHolder7");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(HolderEventsInStatus(), 50);

    holder.Kill();
    EXPECT_EQ(HolderEventsInStatus(), 1);  // found dead by the status itself
    HANDLE again = OpenEventW(0, FALSE, u"NvHolder7");
    EXPECT_NE(again, nullptr);
    HANDLE gone = OpenEventW(0, FALSE, u"NvHolder8");
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CloseHandle(again);
    EXPECT_EQ(HolderEventsInStatus(), 1);
    CloseHandle(mine);
    EXPECT_EQ(HolderEventsInStatus(), 0);
}

// A reference held by a process of another PID namespace (a container sharing the unit) cannot
// be looked up in this namespace's /proc: it is kept, never taken for a dead process's. Once
// the reference is of this namespace and its process is gone, it is given back. The other
// process is stood in for by rewriting this process's own reference in the store.
TEST_F(EventReclaim, OwnersInAnotherPidNamespaceKeepTheirs) {
    HANDLE mine = CreateEventW(nullptr, FALSE, FALSE, u"NvHolderForeign");
    ASSERT_NE(mine, nullptr);
    struct stat ns {};
    ASSERT_EQ(::stat("/proc/self/ns/pid", &ns), 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/terminal.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    auto sql = [&](const std::string& text) {
        EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    };
    // Process 1 of another namespace: here, process 1 is another process altogether.
    sql("UPDATE event_refs SET pid = 1, start = 12345, ns = " + std::to_string(ns.st_ino + 1) +
        " WHERE fold = 'nvholderforeign'");
    EXPECT_EQ(HolderEventsInStatus(), 1);
    EXPECT_EQ(HolderEventsInStatus(), 1);
    sql("UPDATE event_refs SET ns = " + std::to_string(ns.st_ino) + " WHERE fold = 'nvholderforeign'");
    EXPECT_EQ(HolderEventsInStatus(), 0);
    sqlite3_close(db);
    CloseHandle(mine);
}

// The services' own events belong to the unit, not to a process: a killed process that opened
// one takes nothing of it with it.
TEST_F(EventReclaim, ServiceEventsOutliveEveryProcess) {
    auto services = [] {
        int n = 0;
        auto status = nlohmann::json::parse(nv::unit_status_json());
        for (auto& e : status["events"]) n += e["owned"].get<bool>();
        return n;
    };
    int before = services();
    ASSERT_GT(before, 0);
    Holder holder(1, dir_);
    ASSERT_TRUE(holder.Ready());
    holder.Kill();
    EXPECT_EQ(services(), before);
}

}  // namespace
