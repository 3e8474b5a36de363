/*
 * Starts programs of the build's bin folder and collects what they print. Both ways in go through
 * spawn, which puts the child's output on a pipe and hands back the reading end. run_program reads
 * to the end and then reaps; Child keeps the pipe open, cuts the text into lines on request and is
 * reaped by kill_and_wait, at the latest from its destructor.
 */
#include "process.h"

#include "unit_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace nvrel {

namespace {

std::string program_path(const std::string& name) { return std::string(NORVANE_BIN_DIR) + "/" + name; }

// Starts the program with its standard output (and, with both, its standard error) on a new
// pipe; returns the reading end.
pid_t spawn(const std::string& name, const std::vector<std::string>& args, bool both, int& readFd) {
    int fds[2];
    // O_CLOEXEC closes both ends at exec, so only the dup2 copies on 1 and 2 live on in the child.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    if (both) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::string path = program_path(name);
    std::vector<std::string> command = nvtest::ProgramCommand(path, args);
    std::vector<char*> argv;
    // These pointers lead into command's strings, so command must stay unchanged until posix_spawn
    // returns.
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + path + ": error " + std::to_string(rc));
    }
    readFd = fds[0];
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

Run run_program(const std::string& name, const std::vector<std::string>& args) {
    int fd = -1;
    pid_t pid = spawn(name, args, true, fd);
    Run r;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            r.output.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    // Reaping waits for the end of output: a child blocked on a full pipe would never exit.
    int status = wait_for(pid);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Child::Child(const std::string& name, const std::vector<std::string>& args) {
    pid_ = spawn(name, args, false, fd_);
}

Child::~Child() {
    if (!reaped_ && pid_ > 0) kill_and_wait();
    if (fd_ >= 0) ::close(fd_);
}

bool Child::read_line(std::string& line) {
    for (;;) {
        // One read may bring several lines or part of one: "pass 1\npa" yields "pass 1" and keeps
        // "pa" buffered.
        auto nl = buffered_.find('\n');
        if (nl != std::string::npos) {
            line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return true;
        }
        char buf[256];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            buffered_.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
}

int Child::kill_and_wait() {
    ::kill(pid_, SIGKILL);
    int status = wait_for(pid_);
    // Once reaped, the pid may be reused by the system, so the destructor must not signal it
    // again.
    reaped_ = true;
    return status;
}

}  // namespace nvrel
