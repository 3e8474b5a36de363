// Version information of a module: GetFileVersionInfoSizeW and GetFileVersionInfoW find the
// module's file as LoadLibraryW would and read its version block from the ELF section
// ".nv_version"; VerQueryValueW looks values up inside a block already read. Files are read
// with plain ELF64 parsing, every offset and size checked against the file, so a truncated or
// hostile file is refused, never followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "boundary.h"
#include "faults.h"
#include "modules.h"
#include "norvane/platform.h"
#include "text.h"
#include "trace.h"
#include "verblock.h"

namespace {

constexpr std::string_view kSectionName = ".nv_version";
// Nothing a module carries is near these: larger tables are taken for damage, not read.
constexpr uint64_t kMaxTableBytes = 16u << 20;
constexpr uint64_t kMaxBlockBytes = 0xFFFF;  // a version block's length is a 16-bit number

// Little-endian ELF, 64-bit (the PC's modules) or 32-bit (the unit's): the fields read, at their
// offsets for each class.
constexpr size_t kElfHeaderBytes = 64;  // the ELF64 header; the ELF32 one is shorter
constexpr uint32_t kSectionNoBits = 8;
struct ElfLayout {
    size_t shoff, shentsize, shnum, shstrndx;  // in the file header
    size_t sectionHeaderBytes;                 // the least a section header holds
    size_t offset, size;                       // in a section header; the width is the class's
    bool wide;                                 // 64-bit fields
};
constexpr ElfLayout kElf64{0x28, 0x3A, 0x3C, 0x3E, 64, 0x18, 0x20, true};
constexpr ElfLayout kElf32{0x20, 0x2E, 0x30, 0x32, 40, 0x10, 0x14, false};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t le64(const uint8_t* p) { return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32); }

class File {
public:
    // Opened without blocking: a FIFO put where a module should be would otherwise wait for a
    // writer forever; it is then refused as not a regular file.
    explicit File(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
            size_ = static_cast<uint64_t>(st.st_size);
        else
            close();
    }
    ~File() { close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool ok() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    // Reads [offset, offset + n) when it lies inside the file.
    bool read(uint64_t offset, uint64_t n, std::vector<uint8_t>& out) const {
        if (offset > size_ || n > size_ - offset) return false;
        out.resize(static_cast<size_t>(n));
        size_t done = 0;
        while (done < out.size()) {
            ssize_t r = ::pread(fd_, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
            if (r <= 0) return false;
            done += static_cast<size_t>(r);
        }
        return true;
    }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    uint64_t size_ = 0;
};

// The bytes of the version section of an ELF file (either class); on failure, the last-error
// value the caller reports.
struct Section {
    std::vector<uint8_t> bytes;
    DWORD error = ERROR_SUCCESS;
};

Section fail(DWORD error) { return {{}, error}; }

Section read_section(const std::string& path) {
    File f(path);
    if (!f.ok()) return fail(ERROR_FILE_NOT_FOUND);
    std::vector<uint8_t> h;
    if (!f.read(0, kElfHeaderBytes, h)) return fail(ERROR_BAD_EXE_FORMAT);
    if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || (h[4] != 1 && h[4] != 2) /* 32/64-bit */ ||
        h[5] != 1 /* little-endian */)
        return fail(ERROR_BAD_EXE_FORMAT);
    const ElfLayout& elf = h[4] == 2 ? kElf64 : kElf32;
    auto word = [&](const uint8_t* p) { return elf.wide ? le64(p) : uint64_t{le32(p)}; };
    uint64_t shoff = word(&h[elf.shoff]);
    uint16_t shentsize = le16(&h[elf.shentsize]);
    uint16_t shnum = le16(&h[elf.shnum]);
    uint16_t shstrndx = le16(&h[elf.shstrndx]);
    if (shoff == 0 || shnum == 0) return fail(ERROR_RESOURCE_TYPE_NOT_FOUND);  // no sections
    if (shentsize < elf.sectionHeaderBytes || shstrndx >= shnum) return fail(ERROR_BAD_EXE_FORMAT);
    uint64_t tableBytes = uint64_t{shentsize} * shnum;  // at most 2^32: no overflow
    std::vector<uint8_t> table;
    if (tableBytes > kMaxTableBytes || !f.read(shoff, tableBytes, table))
        return fail(ERROR_BAD_EXE_FORMAT);

    struct Header {
        uint32_t name, type;
        uint64_t offset, size;
    };
    auto header = [&](size_t i) {
        const uint8_t* p = table.data() + i * shentsize;
        return Header{le32(p), le32(p + 4), word(p + elf.offset), word(p + elf.size)};
    };
    Header strtab = header(shstrndx);
    std::vector<uint8_t> names;
    if (strtab.type == kSectionNoBits || strtab.size > kMaxTableBytes ||
        !f.read(strtab.offset, strtab.size, names))
        return fail(ERROR_BAD_EXE_FORMAT);
    for (size_t i = 0; i < shnum; ++i) {
        Header s = header(i);
        if (s.name >= names.size()) continue;  // a name outside the table is no name
        size_t avail = names.size() - s.name;
        if (avail <= kSectionName.size() ||
            std::memcmp(names.data() + s.name, kSectionName.data(), kSectionName.size()) != 0 ||
            names[s.name + kSectionName.size()] != 0)
            continue;
        if (s.type == kSectionNoBits) return fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
        Section out;
        if (s.size > kMaxBlockBytes || !f.read(s.offset, s.size, out.bytes))
            return fail(ERROR_BAD_EXE_FORMAT);
        return out;
    }
    return fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
}

// The version block of a module, found by name: exactly the root node's bytes.
Section version_block(LPCWSTR file) {
    if (!file || !*file) return fail(ERROR_INVALID_PARAMETER);
    std::string path = nv::modules::locate(nv::text::wz(file));
    if (path.empty()) return fail(ERROR_FILE_NOT_FOUND);
    Section s = read_section(path);
    if (s.error != ERROR_SUCCESS) return s;
    auto root = nv::verblock::read_root(s.bytes.data(), s.bytes.size());
    if (!root) return fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    s.bytes.resize(root->length);
    return s;
}

DWORD size_of(LPCWSTR file) {
    if (file && *file) {
        std::string name = nv::text::to8(nv::text::wz(file));
        if (auto err = nv::faults::strike("version", name, ERROR_RESOURCE_TYPE_NOT_FOUND)) {
            SetLastError(*err);
            return 0;
        }
    }
    Section s = version_block(file);
    SetLastError(s.error);
    return static_cast<DWORD>(s.bytes.size());
}

BOOL read_into(LPCWSTR file, DWORD len, LPVOID data) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Section s = version_block(file);
    if (s.error != ERROR_SUCCESS) {
        SetLastError(s.error);
        return FALSE;
    }
    // A partial block would carry lengths that reach past the caller's buffer.
    if (len < s.bytes.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, s.bytes.data(), s.bytes.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL query(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT len) {
    if (!block || !subBlock || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The block is as long as its root says; nothing past that is read.
    auto base = static_cast<const uint8_t*>(block);
    size_t size = le16(base);
    auto keys = nv::text::split_path(nv::text::wz(subBlock));
    const uint8_t* value = nullptr;
    UINT valueLen = 0;
    if (keys.empty()) {
        // The root's value is the fixed part, when the block has one.
        if (nv::verblock::fixed_info(base, size)) {
            auto root = nv::verblock::read_root(base, size);
            value = base + root->valueOffset;
            valueLen = static_cast<UINT>(root->valueBytes);
        }
    } else if (auto node = nv::verblock::find(base, size, keys)) {
        value = base + node->valueOffset;
        valueLen = node->valueLength;  // characters for text, bytes for binary
    }
    if (!value) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    *buffer = const_cast<uint8_t*>(value);
    if (len) *len = valueLen;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

extern "C" {

// The version calls' trace lines leave the last-error value as the call left it.

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
    return nv::boundary::call(
        {},
        [&] {
            if (lpdwHandle) *lpdwHandle = 0;
            return size_of(lptstrFilename);
        },
        nv::boundary::fail_with(DWORD(0)), [&](DWORD size) {
            DWORD err = GetLastError();
            nv::trace::record("GetFileVersionInfoSizeW", nv::trace::Args().quote(lptstrFilename).ptr(lpdwHandle),
                              nv::trace::Result().num(size));
            SetLastError(err);
        });
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData) {
    return nv::boundary::call(
        {}, [&] { return read_into(lptstrFilename, dwLen, lpData); }, nv::boundary::fail_with(BOOL(FALSE)),
        [&](BOOL ok) {
            DWORD err = GetLastError();
            nv::trace::record("GetFileVersionInfoW",
                              nv::trace::Args().quote(lptstrFilename).num(dwHandle).num(dwLen).ptr(lpData),
                              nv::trace::Result().num(ok));
            SetLastError(err);
        });
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    return nv::boundary::call(
        {}, [&] { return query(pBlock, lpSubBlock, lplpBuffer, puLen); }, nv::boundary::fail_with(BOOL(FALSE)),
        [&](BOOL ok) {
            DWORD err = GetLastError();
            nv::trace::Args args;
            args.ptr(pBlock).quote(lpSubBlock).ptr(lplpBuffer);
            if (ok && puLen) args.num(*puLen);
            else args.ptr(puLen);
            nv::trace::record("VerQueryValueW", args, nv::trace::Result().num(ok));
            SetLastError(err);
        });
}

}  // extern "C"
