// A unit and the users of the machine: made private by default (only its owner can read it),
// made shared on request (every user can read it, only the owner writes it). A reader's console
// reads without leaving a file in the unit, so the owner goes on writing; what would change
// the unit fails for the reader with "access denied". On read-only media reads work and
// changes fail with "write-protected".
//
// Run as root, the owner and the reader are two other users, as on a shared machine. Run as
// an ordinary user (or where those users cannot reach the build), the reader is the same user
// with the unit's files made read-only for it, which is what a second user sees of them.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "unit_fixture.h"

extern char** environ;

namespace {

const std::string kConsole = NORVANE_BIN_DIR "/norvane-terminal";
const bool kRoot = ::geteuid() == 0;
constexpr uid_t kOwner = 65534, kReader = 65533;

struct Result {
    int code = -1;
    std::string out;  // standard output and error together
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The console run with args as user uid (root only; -1: as this process), its output kept in a
// file outside the unit. With wait false it runs on; Finish() ends it with SIGINT.
class Console {
public:
    Console(const std::vector<std::string>& args, int uid, const std::string& outFile) : out_(outFile) {
        std::vector<std::string> argv = nvtest::ProgramCommand(kConsole, args);
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("HOME=", 0) != 0) env.emplace_back(*e);
        env.emplace_back("HOME=/nonexistent");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        ::fchmod(fd, 0666);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (uid >= 0) {
                gid_t g = static_cast<gid_t>(uid);
                if (::setgroups(1, &g) != 0 || ::setresgid(g, g, g) != 0 ||
                    ::setresuid(static_cast<uid_t>(uid), static_cast<uid_t>(uid), static_cast<uid_t>(uid)) != 0)
                    ::_exit(120);
            }
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            ::execve(a[0], a.data(), envp.data());
            ::_exit(121);
        }
        ::close(fd);
    }
    Result Wait() {
        Result r;
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_)
            r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        r.out = Slurp(out_);
        return r;
    }
    Result Finish() {
        if (pid_ > 0) ::kill(pid_, SIGINT);
        return Wait();
    }
    ~Console() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    std::string out_;
    pid_t pid_ = -1;
};

// The entries of a folder with their owners: "name uid".
std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir, ec)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        out.insert(e.path().filename().string() + " " + std::to_string(st.st_uid));
    }
    return out;
}

mode_t Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Whether the owner and the reader can be two other users: this process may switch users, and
// they can reach the built console (a build inside a private home folder cannot be).
bool TwoUsers() {
    static const bool can = [] {
        if (!kRoot) return false;
        for (uid_t u : {kOwner, kReader}) {
            pid_t pid = ::fork();
            if (pid == 0) {
                gid_t g = static_cast<gid_t>(u);
                if (::setgroups(1, &g) != 0 || ::setresgid(g, g, g) != 0 || ::setresuid(u, u, u) != 0) ::_exit(1);
                ::_exit(::access(kConsole.c_str(), X_OK) == 0 ? 0 : 1);
            }
            int status = 0;
            if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return false;
        }
        return true;
    }();
    return can;
}

class SharedUnit : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(tmp_.path().c_str(), 0755);
        unit_ = tmp_.path() + "/unit";
        ASSERT_EQ(::mkdir(unit_.c_str(), 0700), 0);
        if (TwoUsers()) {
            ASSERT_EQ(::chown(unit_.c_str(), kOwner, kOwner), 0);
        }
        out_ = tmp_.path() + "/console.out";
    }
    Result AsOwner(std::vector<std::string> args) {
        if (!TwoUsers()) ReadOnlyForReader(false);
        args.insert(args.begin(), {"--dir", unit_});
        return Console(args, TwoUsers() ? static_cast<int>(kOwner) : -1, out_).Wait();
    }
    Result AsReader(std::vector<std::string> args) {
        if (!TwoUsers()) ReadOnlyForReader(true);
        args.insert(args.begin(), {"--dir", unit_});
        Result r = Console(args, TwoUsers() ? static_cast<int>(kReader) : -1, out_).Wait();
        if (!TwoUsers()) ReadOnlyForReader(false);
        return r;
    }
    // Without a second user: the store's files read-only, as they are to another user, and
    // their own modes back afterwards.
    void ReadOnlyForReader(bool on) {
        if (!on) {
            for (auto& [path, mode] : saved_) ::chmod(path.c_str(), mode);
            saved_.clear();
            return;
        }
        for (const char* f : {"/terminal.db", "/terminal.db-wal", "/terminal.db-shm"})
            if (mode_t m = Mode(unit_ + f)) {
                saved_[unit_ + f] = m;
                ::chmod((unit_ + f).c_str(), 0444);
            }
    }
    std::map<std::string, mode_t> saved_;

    nvtest::TempDir tmp_;
    std::string unit_, out_;
};

#define EXPECT_HAS(r, text) EXPECT_NE((r).out.find(text), std::string::npos) << "no '" << (text) << "' in:\n" << (r).out

// ---- who may read a unit --------------------------------------------------------------------------

struct Permissions {
    const char* label;
    std::vector<std::string> init;  // init's options
    mode_t dir, file;               // what the unit's folders and files are made with
};

void PrintTo(const Permissions& p, std::ostream* os) { *os << p.label; }

const Permissions kPermissions[] = {
    {"private_by_default", {}, 0700, 0600},
    {"shared_on_request", {"--shared"}, 0755, 0644},
};

class UnitPermissions : public SharedUnit, public ::testing::WithParamInterface<Permissions> {};

TEST_P(UnitPermissions, FoldersAndFilesAreMadeWithTheModeAsked) {
    const Permissions& p = GetParam();
    std::vector<std::string> init = {"init", "--force"};
    init.insert(init.end(), p.init.begin(), p.init.end());
    // The process's umask plays no part: a permissive one makes no private unit readable.
    mode_t old = ::umask(0);
    Result made = AsOwner(init);
    ::umask(old);
    ASSERT_EQ(made.code, 0) << made.out;
    EXPECT_EQ(Mode(unit_), p.dir);
    EXPECT_EQ(Mode(unit_ + "/fs"), p.dir);
    EXPECT_EQ(Mode(unit_ + "/fs/windows"), p.dir);
    EXPECT_EQ(Mode(unit_ + "/terminal.db"), p.file);

    // The store's log and shared memory, made while a process writes, take the store's mode.
    Console follower({"--dir", unit_, "trace", "--follow"}, TwoUsers() ? static_cast<int>(kOwner) : -1,
                     tmp_.path() + "/follow.out");
    Result call = AsOwner({"call", "WLanTurnon", "1"});
    EXPECT_EQ(call.code, 0) << call.out;
    for (const char* f : {"/terminal.db-wal", "/terminal.db-shm"})
        if (std::filesystem::exists(unit_ + f)) {
            EXPECT_EQ(Mode(unit_ + f), p.file) << f;
        }
    follower.Finish();

    // Another user cannot read a private unit, and is told why, in words and as JSON.
    if (TwoUsers() && p.dir == 0700) {
        Result r = AsReader({"status"});
        EXPECT_EQ(r.code, 1);
        EXPECT_HAS(r, "error 5 (access denied)");
        r = AsReader({"status", "--json"});
        EXPECT_EQ(r.code, 1);
        EXPECT_HAS(r, "\"error\": 5");
        EXPECT_HAS(r, "\"errorText\": \"access denied\"");
    }
}

INSTANTIATE_TEST_SUITE_P(, UnitPermissions, ::testing::ValuesIn(kPermissions),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- a reader and the owner ---------------------------------------------------------------------

struct Sharing {
    const char* label;
    mode_t folder;      // the unit's folder after init (0: as init made it)
    bool ownerHoldsIt;  // a process of the owner has the unit open while the reader reads
};

void PrintTo(const Sharing& s, std::ostream* os) { *os << s.label; }

const Sharing kSharing[] = {
    {"folder_as_made", 0, false},
    {"folder_writable_by_everyone", 0777, false},
    {"folder_writable_by_everyone_owner_at_work", 0777, true},
};

class ReaderAndOwner : public SharedUnit, public ::testing::WithParamInterface<Sharing> {
protected:
    void SetUp() override {
        // Files made read-only stop no process of root: root can only read as another user.
        if (kRoot && !TwoUsers()) GTEST_SKIP() << "the other users cannot reach the built console";
        SharedUnit::SetUp();
    }
};

TEST_P(ReaderAndOwner, ReaderReadsLeavesNothingOwnerGoesOnWriting) {
    const Sharing& s = GetParam();
    ASSERT_EQ(AsOwner({"init", "--force", "--shared"}).code, 0);
    if (s.folder) {
        ASSERT_EQ(::chmod(unit_.c_str(), s.folder), 0);
    }
    ASSERT_EQ(AsOwner({"call", "WLanTurnon", "1"}).code, 0);
    // The owner's processes leave the store's log as it is, their commits in it: with no owner
    // at work the reader finds them there, not in the database file.
    struct stat log {};
    EXPECT_TRUE(::stat((unit_ + "/terminal.db-wal").c_str(), &log) == 0 && log.st_size > 0)
        << "the owner's process left no log";

    std::unique_ptr<Console> follower;
    if (s.ownerHoldsIt) {
        follower = std::make_unique<Console>(std::vector<std::string>{"--dir", unit_, "trace", "--follow"},
                                             TwoUsers() ? static_cast<int>(kOwner) : -1, tmp_.path() + "/follow.out");
        ASSERT_EQ(AsOwner({"call", "GetIPMMode"}).code, 0);
        // The follower holds the unit once it has shown that call: only then are the owner's
        // files in the unit the ones that stay while the reader works.
        std::string shown;
        for (int i = 0; i < 400 && shown.find("GetIPMMode") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream in(tmp_.path() + "/follow.out");
            shown.assign(std::istreambuf_iterator<char>(in), {});
        }
        ASSERT_NE(shown.find("GetIPMMode"), std::string::npos) << "the owner's trace --follow never showed the call";
    }
    auto before = Entries(unit_);

    Result status = AsReader({"status"});
    EXPECT_EQ(status.code, 0) << status.out;
    EXPECT_HAS(status, "Profile: default");
    EXPECT_HAS(status, "WLAN power: on");
    Result json = AsReader({"status", "--json"});
    EXPECT_EQ(json.code, 0) << json.out;
    Result reg = AsReader({"reg", "get", "HKLM\\Drivers\\Active\\02", "Name"});
    EXPECT_EQ(reg.code, 0) << reg.out;
    EXPECT_HAS(reg, "MIS1:");
    Result write = AsReader({"call", "WLanTurnon", "0"});
    EXPECT_EQ(write.code, 1) << write.out;
    EXPECT_HAS(write, "5 (access denied)");
    Result set = AsReader({"reg", "set", "HKLM\\Software\\Demo", "X", "--type", "dword", "1"});
    EXPECT_EQ(set.code, 1) << set.out;
    EXPECT_HAS(set, "5 (access denied)");

    EXPECT_EQ(Entries(unit_), before) << "the reader left files in the unit";
    Result owner = AsOwner({"call", "WLanTurnon", "0"});
    EXPECT_EQ(owner.code, 0) << owner.out;
    if (follower) follower->Finish();
    Result seen = AsReader({"status"});
    EXPECT_HAS(seen, "WLAN power: off");
}

INSTANTIATE_TEST_SUITE_P(, ReaderAndOwner, ::testing::ValuesIn(kSharing),
                         [](const auto& info) { return std::string(info.param.label); });

// A reader reads while the owner writes without a pause, each write a process of its own that
// leaves the store's log as it is and moves it into the database file when it has grown: the
// reader's reads all answer, none of them with "registry damaged" for a file that changed
// under it.
TEST_F(SharedUnit, ReaderNeverSeesDamageWhileTheOwnerWrites) {
    if (!TwoUsers()) GTEST_SKIP() << "needs the owner and the reader to be two other users";
    ASSERT_EQ(AsOwner({"init", "--force", "--shared"}).code, 0);
    std::atomic<bool> done{false};
    std::atomic<int> writes{0};
    std::thread owner([&] {
        for (int i = 0; i < 150; ++i) {
            Console c({"--dir", unit_, "reg", "set", "HKLM\\Software\\Busy", "N", "--type", "dword",
                       std::to_string(i)},
                      static_cast<int>(kOwner), tmp_.path() + "/owner.out");
            writes += c.Wait().code == 0;
        }
        done = true;
    });
    int reads = 0;
    std::vector<std::string> failed;
    while (!done) {
        Result r = Console({"--dir", unit_, "reg", "get", "HKLM\\Drivers\\Active\\02", "Name"},
                           static_cast<int>(kReader), tmp_.path() + "/reader.out")
                       .Wait();
        ++reads;
        if (r.code != 0) failed.push_back(r.out);
    }
    owner.join();
    EXPECT_EQ(writes.load(), 150);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(failed.size(), 0u) << reads << " reads; the first failure:\n" << (failed.empty() ? "" : failed[0]);
}

// ---- read-only media ------------------------------------------------------------------------------

// A unit on a file system mounted read-only: everything that reads works, every change fails
// with "write-protected". Needs the right to mount (root with CAP_SYS_ADMIN).
TEST_F(SharedUnit, ReadOnlyMediaReadsAndRefusesChanges) {
    std::string media = tmp_.path() + "/media";
    ASSERT_EQ(::mkdir(media.c_str(), 0755), 0);
    if (!kRoot || ::mount("tmpfs", media.c_str(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "no right to mount a file system here";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{media};
    std::string unit = media + "/unit";
    ASSERT_EQ(Console({"--dir", unit, "init"}, -1, out_).Wait().code, 0);
    ASSERT_EQ(Console({"--dir", unit, "call", "WLanTurnon", "1"}, -1, out_).Wait().code, 0);
    ASSERT_EQ(::mount(nullptr, media.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    Result status = Console({"--dir", unit, "status"}, -1, out_).Wait();
    EXPECT_EQ(status.code, 0) << status.out;
    EXPECT_HAS(status, "WLAN power: on");
    Result reg = Console({"--dir", unit, "reg", "get", "HKLM\\Drivers\\Active\\02", "Name"}, -1, out_).Wait();
    EXPECT_EQ(reg.code, 0) << reg.out;
    Result write = Console({"--dir", unit, "call", "WLanTurnon", "0"}, -1, out_).Wait();
    EXPECT_EQ(write.code, 1) << write.out;
    EXPECT_HAS(write, "19 (write-protected)");
    Result set = Console({"--dir", unit, "reg", "set", "HKLM\\Software\\Demo", "X", "--type", "dword", "1"}, -1, out_)
                     .Wait();
    EXPECT_EQ(set.code, 1) << set.out;
    EXPECT_HAS(set, "19 (write-protected)");
}

}  // namespace
