// Named events that a killed process held: its references are given back once it is found
// dead, so a single-instance check (CreateEventW of the program's name answering
// ERROR_ALREADY_EXISTS) finds no instance after the instance was killed, and events do not pile
// up in the unit's status. A process that is still running keeps what it holds. The events live
// in the unit's events file (terminal.events), which every process maps and changes under a lock
// the kernel gives back when a process dies; processes that make, set and close events at once
// keep their counts and existence right, a full table fails the call, and a unit made by an
// older build (its events in the store, no events file) gets the file with the services' own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "unit_fixture.h"

extern char** environ;

namespace {

// ---- the other process ------------------------------------------------------------------------
// The test binary started with NV_EVENT_HOLDER=<mode>:<count>:<ready file>:
//   hold   creates events "NvHolder0".."NvHolder<count-1>", makes the ready file, waits to be killed;
//   churn  holds "NvHolder0", makes the ready file, then makes, sets and closes "NvHolder1" over
//          and over until it is killed (a kill then finds it inside the events' lock often);
//   count  makes, sets and closes "NvCounted" (which the test holds) and "NvPassing" <count> times
//          each, and exits with 0 when every call answered as it should.

[[maybe_unused]] const int kHolder = [] {
    const char* spec = std::getenv("NV_EVENT_HOLDER");
    if (!spec) return 0;
    std::string s = spec;
    std::string mode = s.substr(0, s.find(':'));
    s = s.substr(s.find(':') + 1);
    int count = std::atoi(s.substr(0, s.find(':')).c_str());
    std::string ready = s.substr(s.find(':') + 1);
    if (mode == "hold") {
        for (int i = 0; i < count; ++i) {
            std::u16string name = u"NvHolder" + nv::utf16(std::to_string(i));
            if (!CreateEventW(nullptr, FALSE, FALSE, name.c_str())) ::_exit(10);
        }
        std::ofstream(ready) << "ready";
        for (;;) ::pause();
    }
    if (mode == "churn") {
        if (!CreateEventW(nullptr, FALSE, FALSE, u"NvHolder0")) ::_exit(10);
        std::ofstream(ready) << "ready";
        for (;;) {
            HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"NvHolder1");
            if (!e || !SetEvent(e) || !CloseHandle(e)) ::_exit(11);
        }
    }
    if (mode == "count") {
        std::ofstream(ready) << "ready";
        for (int i = 0; i < count; ++i) {
            SetLastError(0);
            HANDLE held = CreateEventW(nullptr, TRUE, FALSE, u"NvCounted");
            if (!held || GetLastError() != ERROR_ALREADY_EXISTS) ::_exit(12);
            HANDLE passing = CreateEventW(nullptr, FALSE, FALSE, u"NvPassing");
            if (!passing || !SetEvent(held) || !SetEvent(passing)) ::_exit(13);
            if (!CloseHandle(passing) || !CloseHandle(held)) ::_exit(14);
        }
        ::_exit(0);
    }
    ::_exit(20);
}();

class Holder {
public:
    Holder(int count, const std::string& dir, const std::string& mode = "hold")
        : ready_(dir + "/.holder-ready-" + mode + std::to_string(serial_++)) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("NV_EVENT_HOLDER=" + mode + ":" + std::to_string(count) + ":" + ready_);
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
    // Waits for the process to end: its exit code, or -1.
    int Wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        pid_t got = ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static inline int serial_ = 0;
    std::string ready_;
    pid_t pid_ = -1;
};

// The start time of this process as the platform records it (field 22 of its main thread's
// stat file).
int64_t OwnStartTime() {
    std::string id = std::to_string(::getpid());
    std::ifstream in("/proc/" + id + "/task/" + id + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string field;
    for (int n = 3; n <= 22 && rest >> field; ++n)
        if (n == 22) return std::strtoll(field.c_str(), nullptr, 10);
    return -1;
}

// Rewrites, in the unit's events file, every reference owner (process id, start time, PID
// namespace: three 64-bit numbers in a row) that is `from` into `to`; how many it rewrote.
// With clear, the whole entry (the three numbers, the event's entry and the count) is zeroed.
int RetagOwners(const std::string& path, const std::array<int64_t, 3>& from, const std::array<int64_t, 3>& to,
                bool clear = false) {
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return -1;
    struct stat st {};
    ::fstat(fd, &st);
    std::vector<char> bytes(static_cast<size_t>(st.st_size));
    int n = 0;
    if (::pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
        for (size_t at = 0; at + sizeof from <= bytes.size(); at += 8) {
            if (std::memcmp(bytes.data() + at, from.data(), sizeof from) != 0) continue;
            const std::array<int64_t, 4> zero{};
            const void* with = clear ? static_cast<const void*>(zero.data()) : to.data();
            const size_t bytes = clear ? sizeof zero : sizeof to;
            if (::pwrite(fd, with, bytes, static_cast<off_t>(at)) == static_cast<ssize_t>(bytes)) ++n;
        }
    }
    ::close(fd);
    return n;
}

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
// process is stood in for by rewriting this process's own reference in the events file.
TEST_F(EventReclaim, OwnersInAnotherPidNamespaceKeepTheirs) {
    HANDLE mine = CreateEventW(nullptr, FALSE, FALSE, u"NvHolderForeign");
    ASSERT_NE(mine, nullptr);
    struct stat ns {};
    ASSERT_EQ(::stat("/proc/self/ns/pid", &ns), 0);
    const int64_t own = static_cast<int64_t>(ns.st_ino);
    const std::string file = dir_ + "/terminal.events";
    // Process 1 of another namespace: here, process 1 is another process altogether.
    ASSERT_EQ(RetagOwners(file, {::getpid(), OwnStartTime(), own}, {1, 12345, own + 1}), 1);
    EXPECT_EQ(HolderEventsInStatus(), 1);
    EXPECT_EQ(CheckInstance(u"NvHolderForeign"), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(HolderEventsInStatus(), 1);
    ASSERT_EQ(RetagOwners(file, {1, 12345, own + 1}, {1, 12345, own}), 1);
    EXPECT_EQ(HolderEventsInStatus(), 0);
    CloseHandle(mine);  // its reference went with the dead process's: nothing left to give back
    EXPECT_EQ(HolderEventsInStatus(), 0);
}

// A process that died half-way through a change under the events' lock left the flag of a
// change under way in the file's head (its eleventh 32-bit word) and counts that no longer
// match the entries: here, its reference is gone but the event still counts it. The next
// holder of the lock counts again from the entries, and the event, held by nobody, is gone.
TEST_F(EventReclaim, AChangeCutShortIsCountedAgainByTheNextProcess) {
    HANDLE half = CreateEventW(nullptr, FALSE, FALSE, u"NvHolderHalf");
    ASSERT_NE(half, nullptr);
    struct stat ns {};
    ASSERT_EQ(::stat("/proc/self/ns/pid", &ns), 0);
    const std::string file = dir_ + "/terminal.events";
    // The reference's entry goes whole (as if its process had freed it and died).
    ASSERT_EQ(RetagOwners(file, {::getpid(), OwnStartTime(), static_cast<int64_t>(ns.st_ino)}, {}, true), 1);
    int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const uint32_t changing = 1;
    ASSERT_EQ(::pwrite(fd, &changing, sizeof changing, 40), static_cast<ssize_t>(sizeof changing));
    ::close(fd);
    EXPECT_EQ(CheckInstance(u"NvHolderHalf"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(HolderEventsInStatus(), 0);
    CloseHandle(half);
}

// A process killed while it makes, sets and closes an event over and over is often inside the
// events' lock when it dies: the kernel gives the lock back, this process goes on at once, and
// what the dead one held is given back.
TEST_F(EventReclaim, KilledWhileChangingEventsLeavesNeitherLockNorEvents) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Holder holder(0, dir_, "churn");
        ASSERT_TRUE(holder.Ready());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        holder.Kill();
        EXPECT_EQ(CheckInstance(u"NvHolder0"), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(CheckInstance(u"NvHolder1"), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(HolderEventsInStatus(), 0);
    }
}

// Three processes make, set and close the same two events at once: every signal is counted,
// the event this process holds stays throughout (every other process finds it), and the one
// nobody holds at the end is gone.
TEST_F(EventReclaim, ProcessesChangingEventsAtOnceKeepCountsAndExistence) {
    constexpr int kRounds = 400;
    HANDLE counted = CreateEventW(nullptr, TRUE, FALSE, u"NvCounted");
    ASSERT_NE(counted, nullptr);
    Holder a(kRounds, dir_, "count"), b(kRounds, dir_, "count");
    ASSERT_TRUE(a.Ready());
    ASSERT_TRUE(b.Ready());
    for (int i = 0; i < kRounds; ++i) {
        SetLastError(0);
        HANDLE held = CreateEventW(nullptr, TRUE, FALSE, u"NvCounted");
        ASSERT_NE(held, nullptr);
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        HANDLE passing = CreateEventW(nullptr, FALSE, FALSE, u"NvPassing");
        ASSERT_NE(passing, nullptr);
        ASSERT_TRUE(SetEvent(held));
        ASSERT_TRUE(SetEvent(passing));
        ASSERT_TRUE(CloseHandle(passing));
        ASSERT_TRUE(CloseHandle(held));
    }
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    auto status = nlohmann::json::parse(nv::unit_status_json());
    int64_t count = -1;
    bool passing = false;
    for (auto& e : status["events"]) {
        if (e["name"] == "NvCounted") count = e["count"].get<int64_t>();
        passing |= e["name"] == "NvPassing";
    }
    EXPECT_EQ(count, 3 * kRounds);
    EXPECT_FALSE(passing);
    CloseHandle(counted);
    EXPECT_EQ(OpenEventW(0, FALSE, u"NvCounted"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The unit holds a fixed number of events: one more fails as a call that could not have its
// memory, one that exists still opens, and a closed one makes room again.
TEST_F(EventReclaim, AFullEventsTableFailsTheCallUntilOneCloses) {
    std::vector<HANDLE> made;
    DWORD err = 0;
    for (int i = 0; i < 1000; ++i) {
        std::u16string name = u"NvFull" + nv::utf16(std::to_string(i));
        SetLastError(0);
        HANDLE e = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
        if (!e) {
            err = GetLastError();
            break;
        }
        made.push_back(e);
    }
    ASSERT_LT(made.size(), 1000u) << "the table never filled";
    EXPECT_GT(made.size(), 400u);
    EXPECT_EQ(err, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    SetLastError(0);
    HANDLE again = CreateEventW(nullptr, FALSE, FALSE, u"NvFull0");
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE opened = OpenEventW(0, FALSE, u"NvFull1");
    EXPECT_NE(opened, nullptr);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"NvOneMore"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));

    CloseHandle(made.back());
    made.pop_back();
    HANDLE more = CreateEventW(nullptr, FALSE, FALSE, u"NvOneMore");
    EXPECT_NE(more, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    for (HANDLE h : {again, opened, more})
        if (h) CloseHandle(h);
    for (HANDLE h : made) CloseHandle(h);
    EXPECT_EQ(OpenEventW(0, FALSE, u"NvFull0"), nullptr);
}

// Names up to MAX_PATH units are events' names; a longer one is refused as too long, by both
// calls, and makes nothing.
TEST_F(EventReclaim, NamesUpToMaxPath) {
    struct Case {
        size_t units;
        DWORD create, open;
    };
    const Case cases[] = {
        {1, ERROR_SUCCESS, ERROR_SUCCESS},
        {260, ERROR_SUCCESS, ERROR_SUCCESS},
        {261, ERROR_FILENAME_EXCED_RANGE, ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        // Three-byte characters, so that the longest name is the most bytes a name can take.
        std::u16string name(c.units, u'\u20AC');
        SetLastError(0xdeadbeef);
        HANDLE made = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
        EXPECT_EQ(GetLastError(), c.create);
        EXPECT_EQ(made != nullptr, c.create == ERROR_SUCCESS);
        SetLastError(0xdeadbeef);
        HANDLE opened = OpenEventW(0, FALSE, name.c_str());
        EXPECT_EQ(GetLastError(), c.open);
        EXPECT_EQ(opened != nullptr, c.open == ERROR_SUCCESS);
        for (HANDLE h : {made, opened})
            if (h) CloseHandle(h);
    }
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

// A unit made by an older build keeps its events in its store and has no events file; a file of
// another layout, or one whose making was cut short, is no events file either. The first use
// makes the file anew with the services' own events, with the counts the store's table kept for
// them; a program's event of that build (its holder's reference in the store) does not come
// over, and the store's table is left as it was.
TEST_F(EventReclaim, AUnitWithoutAnEventsFileGetsOneWithTheServicesEvents) {
    struct Case {
        const char* label;
        void (*damage)(const std::string& file);
    };
    const Case cases[] = {
        {"older build: no file", [](const std::string& f) { std::filesystem::remove(f); }},
        {"another layout",
         [](const std::string& f) {
             std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
             out.write("NVEVENT0", 8);
         }},
        {"cut short", [](const std::string& f) { std::filesystem::resize_file(f, 100); }},
    };
    auto owned = [] {
        std::map<std::string, int64_t> out;
        auto status = nlohmann::json::parse(nv::unit_status_json());
        for (auto& e : status["events"]) {
            EXPECT_TRUE(e["owned"].get<bool>()) << e["name"];
            out[e["name"].get<std::string>()] = e["count"].get<int64_t>();
        }
        return out;
    };
    const auto services = owned();
    ASSERT_TRUE(services.count("BackLightChangeEvent"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        nv::platform_reset();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir_ + "/terminal.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        auto sql = [&](const std::string& text) {
            EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        };
        sql("DELETE FROM events; DELETE FROM event_refs;"
            "INSERT INTO events VALUES('backlightchangeevent', 'BackLightChangeEvent', 0, 0, 7, 1, 0);"
            "INSERT INTO events VALUES('nvoldprogram', 'NvOldProgram', 0, 0, 3, 0, 1);"
            "INSERT INTO event_refs VALUES('nvoldprogram', 1, 12345, 1, 0);");
        c.damage(dir_ + "/terminal.events");

        auto now = owned();
        EXPECT_EQ(now.size(), services.size());
        for (auto& [name, count] : services) EXPECT_TRUE(now.count(name)) << name;
        EXPECT_EQ(now["BackLightChangeEvent"], 7);
        EXPECT_FALSE(now.count("NvOldProgram"));
        SetLastError(0);
        HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"backlightchangeevent");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_TRUE(SetEvent(e));
        CloseHandle(e);
        EXPECT_EQ(owned()["BackLightChangeEvent"], 8);
        EXPECT_EQ(OpenEventW(0, FALSE, u"NvOldProgram"), nullptr);

        sqlite3_stmt* q = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count FROM events WHERE fold = 'backlightchangeevent'", -1, &q, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int64(q, 0), 7);
        sqlite3_finalize(q);
        sqlite3_close(db);
    }
}

}  // namespace
