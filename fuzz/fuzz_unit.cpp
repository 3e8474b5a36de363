#include "fuzz_unit.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "norvane/host.h"

namespace nvfuzz {

namespace fs = std::filesystem;

std::string ScratchRoot() {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) return "/dev/shm";
    return fs::temp_directory_path().string();
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "\nnvfuzz: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

namespace {

// A target keeps its unit for the whole run and libFuzzer ends the process with exit(), so the
// folders go when the process ends; one whose input failed stays there to be looked into.
std::vector<std::string>& Folders() {
    static auto* folders = new std::vector<std::string>;
    return *folders;
}

void RemoveFolders() {
    nv::platform_reset();
    for (auto& d : Folders()) {
        std::error_code ec;
        fs::remove_all(d, ec);
    }
}

}  // namespace

Unit::Unit(const std::string& profile) {
    std::string tmpl = ScratchRoot() + "/norvane-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) Fail("cannot make a folder for the unit");
    dir_ = tmpl;
    if (Folders().empty()) std::atexit(RemoveFolders);
    Folders().push_back(dir_);
    ::setenv("NORVANE_TERMINAL", (dir_ + "/unit").c_str(), 1);
    // Recording every operation would only slow the fuzzer down; the trace has a test of its own.
    nv::trace_enable(false);
    Remake(profile);
}

Unit::~Unit() {
    nv::platform_reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void Unit::Remake(const std::string& profile) {
    nv::terminal_init(dir_ + "/unit", profile, true);
    Remember();
}

void Unit::Remember() {
    // The unit's store is its file and the log kept beside it (a closed unit keeps its log): both
    // are copied, and the shared index is made again from the log when the copy is opened.
    nv::platform_reset();
    fs::copy_file(dir_ + "/unit/terminal.db", dir_ + "/first-state.db", fs::copy_options::overwrite_existing);
    std::error_code ec;
    if (fs::exists(dir_ + "/unit/terminal.db-wal", ec))
        fs::copy_file(dir_ + "/unit/terminal.db-wal", dir_ + "/first-state.db-wal", fs::copy_options::overwrite_existing);
    else
        fs::remove(dir_ + "/first-state.db-wal", ec);
}

void Unit::Restore() {
    nv::platform_reset();
    // The mark of how far the log was synced goes with the log: the copy put back was never synced.
    for (const char* f : {"/unit/terminal.db-wal", "/unit/terminal.db-shm", "/unit/terminal.db-synced"})
        std::remove((dir_ + f).c_str());
    fs::copy_file(dir_ + "/first-state.db", dir_ + "/unit/terminal.db", fs::copy_options::overwrite_existing);
    std::error_code ec;
    if (fs::exists(dir_ + "/first-state.db-wal", ec))
        fs::copy_file(dir_ + "/first-state.db-wal", dir_ + "/unit/terminal.db-wal", fs::copy_options::overwrite_existing);
}

void RequireNothingOpen(const std::string& after) {
    std::string open;
    for (auto& o : nv::open_objects())
        if (o.kind != "module") open += " [" + o.kind + " " + o.name + "]";
    if (!open.empty()) Fail("left open after " + after + ":" + open);
}

namespace {
struct NullBuf : std::streambuf {
    int overflow(int c) override { return c; }
};
NullBuf g_null;
}  // namespace

Quiet::Quiet() : out_(std::cout.rdbuf(&g_null)), err_(std::cerr.rdbuf(&g_null)) {}
Quiet::~Quiet() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
}

}  // namespace nvfuzz
