// Other processes on the same unit: the console, and the crash writer. Both are started with
// posix_spawn, so nothing of this process's open store travels into them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nvrel {

struct Run {
    int status = -1;     // exit code; -1 when the program did not exit normally
    std::string output;  // standard output and standard error
};

// Runs a program of the build's bin folder to its end.
Run run_program(const std::string& name, const std::vector<std::string>& args);

// A program of the bin folder running in the background with its standard output on a pipe.
class Child {
public:
    Child(const std::string& name, const std::vector<std::string>& args);
    ~Child();  // kills and reaps a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line the child wrote, without its line feed; false at the end of its output.
    bool read_line(std::string& line);
    // Sends SIGKILL and waits for the child; returns the wait status.
    int kill_and_wait();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffered_;
    bool reaped_ = false;
};

}  // namespace nvrel
