// What the fuzz targets share: a unit made once per fuzzing process and put back to its first
// state before each input, and the checks every input must pass whatever it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <streambuf>
#include <vector>

namespace nvfuzz {

// A unit in a folder of its own (under /dev/shm when there is one, where the store's syncs cost
// nothing), made from a profile. The process's connection is pointed at it.
class Unit {
public:
    explicit Unit(const std::string& profile = "default");
    ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    // The unit as it was made (or as it was at the last Remember()): the store file and its log
    // copied back over whatever the last input did.
    void Restore();
    // Takes the unit as it is now as the state Restore() goes back to.
    void Remember();
    // A fresh unit from another profile, in the same folder.
    void Remake(const std::string& profile);
    const std::string& dir() const { return dir_; }
    // A scratch file in the unit's folder (outside the unit itself).
    std::string Scratch(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// A folder for the fuzzer's own files: /dev/shm when there is one, else the temporary folder.
std::string ScratchRoot();

// Reports the failure on standard error and aborts, so that the fuzzer keeps the input.
[[noreturn]] void Fail(const std::string& what);
#define NVFUZZ_CHECK(cond, what)                                              \
    do {                                                                      \
        if (!(cond)) ::nvfuzz::Fail(std::string(#cond " failed: ") + (what)); \
    } while (0)

// Every platform object but modules is closed once a call has returned: driver handles,
// registry keys, events, finds and allocated blocks. Fails naming what is left open.
void RequireNothingOpen(const std::string& after);

// Standard output and standard error of the code under test go nowhere while one lives; the
// fuzzer's own messages, written to the descriptors directly, still show.
class Quiet {
public:
    Quiet();
    ~Quiet();

private:
    std::streambuf* out_;
    std::streambuf* err_;
};

}  // namespace nvfuzz
