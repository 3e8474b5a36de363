// Version information: the library's own block as its build lays it out, the three version
// calls on it, the module search they share with the loader, module files that are truncated
// or hostile, blocks that lie about their lengths, the "version" fault, and LocalAlloc blocks
// that are tracked until they are freed.
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "unit_fixture.h"
#include "version_files.h"

namespace {

using nvtest::Bytes;

// Path of the library as the build left it on disk. The truncation test reads its raw bytes, while
// the other tests reach the library by name through the module search.
const std::string kLibraryFile = std::string(NORVANE_BIN_DIR) + "/norvane.dll";
// Fill for output buffers. Bytes that still hold it after a call were not written, which is how
// the tests see partial writes and overruns.
constexpr uint8_t kUntouched = 0xA5;

// The library's version resource, node for node.
Bytes LibraryBlock() {
    using namespace nvtest;
    Bytes fixed = Fixed(0x00010007, 0x00000000, 0x00010000, 0x00000000);
    // Offsets count from the start of VS_FIXEDFILEINFO, whose fields are 32 bits wide: 24 is the
    // seventh field, 32 the ninth and 36 the tenth.
    Put32(fixed, 24, 0x3F);  // flags mask
    Put32(fixed, 32, 0x4);   // 32-bit Windows
    Put32(fixed, 36, 0x2);   // a library
    // Child order matters because the result is compared byte for byte. The translation bytes are
    // two little-endian words, 0x0000 and 0x04B0, which together spell the string table's key
    // "000004b0".
    return VersionBlock(
        fixed, {Group(u"StringFileInfo",
                      {Group(u"000004b0", {Text(u"CompanyName", u""),
                                           Text(u"FileDescription", u"Specifies the Norvane Driver Version."),
                                           Text(u"FileVersion", u"1, 6, 0, 0"),
                                           Text(u"InternalName", u""),
                                           Text(u"LegalCopyright", u""),
                                           Text(u"OriginalFilename", u""),
                                           Text(u"ProductName", u""),
                                           Text(u"ProductVersion", u"")})}),
                Group(u"VarFileInfo", {Binary(u"Translation", {0x00, 0x00, 0xB0, 0x04})})});
}

// Gives each test a private search folder and checks at the end that nothing the platform tracks
// was left open, so a test that allocates must free before it returns.
class VersionInfoTest : public nvtest::UnitTest {
protected:
    void TearDown() override {
        ::unsetenv("NORVANE_LIBRARY_PATH");
        // Runs before the base class tears down, while the unit is still there to be asked. A
        // LocalAlloc block that a test forgot shows up here by its size.
        EXPECT_EQ(OpenObjects(), std::vector<std::string>{});
        UnitTest::TearDown();
    }
    // A file in a folder of its own that the module search looks in first.
    std::string Place(const std::string& name, const Bytes& bytes) {
        // Placing the same name again replaces the file, which the loops below rely on: they
        // rewrite one file and ask for it again in every round.
        nvtest::WriteFile(extra_.path() + "/" + name, bytes);
        ::setenv("NORVANE_LIBRARY_PATH", extra_.path().c_str(), 1);
        return extra_.path() + "/" + name;
    }
    // The block of a module as GetFileVersionInfoW gives it; empty when it cannot be sized.
    static Bytes Read(const std::u16string& name) {
        // Makes the usual pair of calls, size first and then data. Callers compare the result with
        // a whole expected block, so a byte the second call failed to write stays 0xA5 and is
        // noticed.
        DWORD size = GetFileVersionInfoSizeW(name.c_str(), nullptr);
        if (size == 0) return {};
        Bytes b(size, kUntouched);
        // An EXPECT and not an ASSERT, because ASSERT returns without a value and so cannot stand
        // in a function that returns one.
        EXPECT_TRUE(GetFileVersionInfoW(name.c_str(), 0, size, b.data()));
        return b;
    }
    nvtest::TempDir extra_;
};

// ---- The library's own block --------------------------------------------------------------

TEST_F(VersionInfoTest, LibraryBlockIsLaidOutNodeForNode) {
    // Starts non-zero, so the zero expected below can only come from the call.
    DWORD handle = 0xdeadbeef;
    DWORD size = GetFileVersionInfoSizeW(u"Norvane.dll", &handle);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(handle, 0u);
    Bytes expected = LibraryBlock();
    ASSERT_EQ(size, expected.size());
    // Sixteen guard bytes follow the room the call is told about. They must keep their fill, which
    // shows that the call stops at the given size.
    Bytes block(size + 16, kUntouched);
    ASSERT_TRUE(GetFileVersionInfoW(u"Norvane.dll", 0, size, block.data()));
    EXPECT_EQ(Bytes(block.begin(), block.begin() + size), expected);
    EXPECT_EQ(Bytes(block.begin() + size, block.end()), Bytes(16, kUntouched));
    // The fixed part sits after the root's key, on a 32-bit boundary: 6 + 32 bytes, then 2 of padding.
    VS_FIXEDFILEINFO f;
    // Copied out and not cast, so the check does not depend on how the byte buffer happens to be
    // aligned.
    std::memcpy(&f, block.data() + 40, sizeof f);
    EXPECT_EQ(f.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(f.dwStrucVersion, 0x00010000u);
}

TEST_F(VersionInfoTest, QueriesTheLibraryBlock) {
    Bytes block = Read(u"norvane.dll");
    ASSERT_FALSE(block.empty());

    LPVOID p = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &p, &len));
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    // The query hands back a pointer into the caller's own buffer, not a copy, so the result is
    // good only as long as the block is.
    EXPECT_EQ(p, block.data() + 40);
    auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(p);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010007u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);

    struct Text {
        const char16_t* path;
        const char* text;
    };
    for (const Text& t : std::vector<Text>{
             {u"\\StringFileInfo\\000004b0\\FileDescription", "Specifies the Norvane Driver Version."},
             {u"\\StringFileInfo\\000004b0\\FileVersion", "1, 6, 0, 0"},
             {u"\\StringFileInfo\\000004b0\\CompanyName", ""},
             {u"\\StringFileInfo\\000004b0\\InternalName", ""},
             {u"\\StringFileInfo\\000004b0\\LegalCopyright", ""},
             {u"\\StringFileInfo\\000004b0\\OriginalFilename", ""},
             {u"\\StringFileInfo\\000004b0\\ProductName", ""},
             {u"\\StringFileInfo\\000004b0\\ProductVersion", ""},
             // Keys compare without regard to case; empty parts of the path are skipped.
             {u"\\stringfileinfo\\000004B0\\fileversion", "1, 6, 0, 0"},
             {u"StringFileInfo\\\\000004b0\\FileVersion\\", "1, 6, 0, 0"},
         }) {
        SCOPED_TRACE(nv::utf8(std::u16string(t.path)));
        // Cleared for each path, so that a result left from the previous one cannot pass for this
        // one's.
        p = nullptr;
        len = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), t.path, &p, &len));
        auto* w = static_cast<const WCHAR*>(p);
        EXPECT_EQ(nv::utf8(w), t.text);
        // For "1, 6, 0, 0" that is 10 + 1 = 11, and for an empty text 1: an empty value is found
        // and has its terminator, unlike a missing one. strlen gives the character count here
        // because the texts are plain ASCII.
        EXPECT_EQ(len, std::strlen(t.text) + 1);  // characters, terminator included
        EXPECT_EQ(w[len - 1], 0);
    }

    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &p, &len));
    // A binary value is measured in bytes, where the texts above were measured in characters.
    ASSERT_EQ(len, 4u);
    WORD pair[2];
    std::memcpy(pair, p, 4);
    EXPECT_EQ(pair[0], 0x0000);
    EXPECT_EQ(pair[1], 0x04B0);
}

TEST_F(VersionInfoTest, MissingValuesAreNotFoundAndLeaveTheOutputs) {
    Bytes block = Read(u"norvane.dll");
    ASSERT_FALSE(block.empty());
    // In turn: another language's table, an absent entry, a step below a text that has no
    // children, a key that only begins like the real one, and the root's own key, which is not
    // part of a path because paths start beneath the root.
    for (const char16_t* path : {u"\\StringFileInfo\\040904b0\\FileVersion",
                                 u"\\StringFileInfo\\000004b0\\Comments",
                                 u"\\StringFileInfo\\000004b0\\FileVersion\\More",
                                 u"\\VarFileInfo\\Translations", u"\\VS_VERSION_INFO"}) {
        SCOPED_TRACE(nv::utf8(std::u16string(path)));
        // Recognisable values that the query would not produce. A failed query must leave both as
        // they were, so callers may preset defaults.
        LPVOID p = &block;
        UINT len = 77;
        SetLastError(0);
        EXPECT_FALSE(VerQueryValueW(block.data(), path, &p, &len));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
        EXPECT_EQ(p, &block);
        EXPECT_EQ(len, 77u);
    }
}

TEST_F(VersionInfoTest, CallsAreTraced) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(u"Norvane.dll", &handle);
    Bytes block(size);
    GetFileVersionInfoW(u"Norvane.dll", handle, size, block.data());
    LPVOID p = nullptr;
    UINT len = 0;
    VerQueryValueW(block.data(), u"\\", &p, &len);
    // The failing query is there for its record: on success the trace shows the length stored, 52
    // for the fixed part, and on failure the bare address of the length variable.
    VerQueryValueW(block.data(), u"\\Nothing", &p, &len);
    std::string n = std::to_string(size);
    // In the expected records * stands for text that varies, here the digits of an address. The
    // name appears as the caller spelled it, not as the file is named on disk.
    EXPECT_TRUE(nvtest::TraceMatches(
        Calls({"GetFileVersionInfoSizeW", "GetFileVersionInfoW", "VerQueryValueW"}),
        {"GetFileVersionInfoSizeW(\"Norvane.dll\", 0x*) = " + n,
         "GetFileVersionInfoW(\"Norvane.dll\", 0, " + n + ", 0x*) = 1",
         R"(VerQueryValueW(0x*, "\\", 0x*, 52) = 1)",
         R"(VerQueryValueW(0x*, "\\Nothing", 0x*, 0x*) = 0)"}));
}

// ---- Which file: the loader's search ----------------------------------------------------------

TEST_F(VersionInfoTest, FindsTheFileTheLoaderWould) {
    // A version found nowhere else in the test, so the block that comes back tells which file was
    // chosen.
    Bytes nine = nvtest::VersionBlock(nvtest::Fixed(0x00090009, 0x00090009));
    // A folder of NORVANE_LIBRARY_PATH comes before the program's own folder.
    Place("NORVANE.DLL", nvtest::ModuleWithVersion(nine));
    // The file is called NORVANE.DLL and asked for as Norvane.dll, so the match ignores case.
    EXPECT_EQ(Read(u"Norvane.dll"), nine);
    ::unsetenv("NORVANE_LIBRARY_PATH");
    // Removing the variable takes effect at the next call: neither the folder list nor the earlier
    // answer may be remembered across it.
    EXPECT_EQ(Read(u"Norvane.dll"), LibraryBlock());

    // Then \windows of the unit, by bare name or by unit path.
    Bytes seven = nvtest::VersionBlock(nvtest::Fixed(0x00070000, 0));
    nvtest::WriteFile(dir_ + "/fs/windows/Extra.dll", nvtest::ModuleWithVersion(seven));
    EXPECT_EQ(Read(u"extra.dll"), seven);
    EXPECT_EQ(Read(u"\\Windows\\EXTRA.DLL"), seven);

    // A folder without a leading backslash, a step upwards and a path of the host system must all
    // end as "not found". The search must not leave the places it knows, even where such a file
    // exists on the host.
    for (const char16_t* absent : {u"absent.dll", u"windows\\absent.dll", u"..\\norvane.dll",
                                   u"/etc/passwd"}) {
        SCOPED_TRACE(nv::utf8(std::u16string(absent)));
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(absent, nullptr), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    SetLastError(0);
    // An empty name is a wrong argument, not a file that could not be found, and has an error of
    // its own.
    EXPECT_EQ(GetFileVersionInfoSizeW(u"", nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(VersionInfoTest, GetFileVersionInfoWantsRoomForTheWholeBlock) {
    DWORD size = GetFileVersionInfoSizeW(u"norvane.dll", nullptr);
    ASSERT_GT(size, 0u);
    Bytes block(size, kUntouched);
    SetLastError(0);
    // One byte short is refused outright, and the buffer check below shows that no part of the
    // block is copied first.
    EXPECT_FALSE(GetFileVersionInfoW(u"norvane.dll", 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(block, Bytes(size, kUntouched));
    // The size is right this time, so the null buffer alone causes the refusal.
    EXPECT_FALSE(GetFileVersionInfoW(u"norvane.dll", 0, size, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(GetFileVersionInfoW(u"absent.dll", 0, size, block.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(block, Bytes(size, kUntouched));
}

TEST_F(VersionInfoTest, VersionFaultMakesTheSizeZero) {
    // Count 1 and error 0: the fault strikes one call and, with no error given, reports the
    // default for a missing resource. The name is matched without regard to case.
    nv::fault_add("version", "NORVANE.dll", 1, 0);
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(u"norvane.dll", nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_GT(GetFileVersionInfoSizeW(u"norvane.dll", nullptr), 0u);  // it struck once

    // A count of -1 does not run out after a strike, as the second call below shows, and a
    // non-zero error replaces the default.
    nv::fault_add("version", "norvane.dll", -1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetFileVersionInfoSizeW(u"norvane.dll", nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetFileVersionInfoSizeW(u"norvane.dll", nullptr), 0u);
}

// ---- Damaged and hostile module files ---------------------------------------------------------

struct FileCase {
    // Also becomes part of the test's name, so it must be unique in its suite and use only
    // letters, digits and underscores.
    const char* label;
    // A function and not the bytes themselves, so the file is built when its test runs and not
    // while the tests are being registered.
    std::function<Bytes()> make;
    DWORD error;
};

// GoogleTest finds this by the type of its argument and uses it to print a parameter. It has to
// stay in the namespace of FileCase.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.label; }

Bytes GoodModule() { return nvtest::ModuleWithVersion(nvtest::VersionBlock(nvtest::Fixed(0x00010002, 0))); }

// The good module with one change made to it.
FileCase Damaged(const char* label, std::function<void(Bytes&)> change, DWORD error) {
    // The change is captured by value because the lambda runs long after this function has
    // returned. Each run starts from a fresh good module, so one case cannot affect another.
    return {label, [change] {
                Bytes b = GoodModule();
                change(b);
                return b;
            },
            error};
}

// Header fields of the ".nv_version" section (header 1) of the good module.
constexpr size_t kName = offsetof(Elf64_Shdr, sh_name);
constexpr size_t kType = offsetof(Elf64_Shdr, sh_type);
constexpr size_t kOffset = offsetof(Elf64_Shdr, sh_offset);
constexpr size_t kSize = offsetof(Elf64_Shdr, sh_size);
void SetVersionSection(Bytes& b, size_t field, uint64_t v) {
    size_t at = nvtest::SectionHeader(b, 1) + field;
    // In a 64-bit section header the name and type are 32-bit fields lying side by side, while
    // offset and size take 64 bits. A 64-bit write to the name would also overwrite the type.
    if (field == kName || field == kType)
        nvtest::Put32(b, at, static_cast<uint32_t>(v));
    else
        nvtest::Put64(b, at, v);
}
// The version block inside the good module.
size_t BlockAt(const Bytes& b) { return static_cast<size_t>(nvtest::Get64(b, nvtest::SectionHeader(b, 1) + kOffset)); }

class HostileFiles : public VersionInfoTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(HostileFiles, AreRefusedWithoutHarm) {
    Place("hostile.dll", GetParam().make());
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(u"hostile.dll", nullptr), 0u);
    EXPECT_EQ(GetLastError(), GetParam().error);
    // The second call gets a generous buffer although the first reported no size: it has to refuse
    // the file by its own checks, with the same error and without writing a byte.
    Bytes buffer(4096, kUntouched);
    EXPECT_FALSE(GetFileVersionInfoW(u"hostile.dll", 0, 4096, buffer.data()));
    EXPECT_EQ(GetLastError(), GetParam().error);
    EXPECT_EQ(buffer, Bytes(4096, kUntouched));
}

// The cases divide as follows: a header, table or section whose range leaves the file is a bad
// format, while a module that can be walked but offers no usable version block merely has no
// version. A section name that cannot be read just fails to match and belongs to the second kind.
constexpr DWORD kBadFormat = ERROR_BAD_EXE_FORMAT;
constexpr DWORD kNoVersion = ERROR_RESOURCE_TYPE_NOT_FOUND;
// Sixteen below 2^64, so adding a size wraps: with 64 bytes the sum is 0x30, which looks like a
// small offset inside the file. A check of offset + size against the file length would be fooled.
constexpr uint64_t kHuge = 0xFFFFFFFFFFFFFFF0ull;

// In the good module header 1 is the version section and header 2 the name table, which makes 3
// the first index out of range. The 64-bit file header is 64 bytes long, hence the cut at 63. A
// version node opens with three 16-bit words, so a length of 4 cannot hold even those, and its key
// starts at byte 6, where 'W' replaces the first letter.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileFiles,
    ::testing::Values(
        FileCase{"empty", [] { return Bytes{}; }, kBadFormat},
        FileCase{"text_file", [] { return Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; }, kBadFormat},
        Damaged("header_cut_at_63", [](Bytes& b) { b.resize(63); }, kBadFormat),
        Damaged("bad_magic", [](Bytes& b) { b[1] = 'X'; }, kBadFormat),
        // Read with the 32-bit layout, the 64-bit header has no section table there.
        Damaged("elf64_marked_32_bit", [](Bytes& b) { b[EI_CLASS] = ELFCLASS32; }, kNoVersion),
        Damaged("no_class", [](Bytes& b) { b[EI_CLASS] = ELFCLASSNONE; }, kBadFormat),
        Damaged("big_endian", [](Bytes& b) { b[EI_DATA] = ELFDATA2MSB; }, kBadFormat),
        Damaged("no_section_table", [](Bytes& b) { nvtest::Put64(b, offsetof(Elf64_Ehdr, e_shoff), 0); }, kNoVersion),
        Damaged("no_sections", [](Bytes& b) { nvtest::Put16(b, offsetof(Elf64_Ehdr, e_shnum), 0); }, kNoVersion),
        Damaged("section_table_past_end",
                [](Bytes& b) { nvtest::Put64(b, offsetof(Elf64_Ehdr, e_shoff), b.size()); }, kBadFormat),
        Damaged("section_table_offset_wraps",
                [](Bytes& b) { nvtest::Put64(b, offsetof(Elf64_Ehdr, e_shoff), kHuge); }, kBadFormat),
        Damaged("section_table_cut", [](Bytes& b) { b.resize(b.size() - 10); }, kBadFormat),
        Damaged("section_header_size_small",
                [](Bytes& b) { nvtest::Put16(b, offsetof(Elf64_Ehdr, e_shentsize), 40); }, kBadFormat),
        Damaged("too_many_sections",
                [](Bytes& b) { nvtest::Put16(b, offsetof(Elf64_Ehdr, e_shnum), 0xFFFF); }, kBadFormat),
        Damaged("name_table_index_out_of_range",
                [](Bytes& b) { nvtest::Put16(b, offsetof(Elf64_Ehdr, e_shstrndx), 3); }, kBadFormat),
        Damaged("name_table_past_end",
                [](Bytes& b) { nvtest::Put64(b, nvtest::SectionHeader(b, 2) + kOffset, kHuge); }, kBadFormat),
        Damaged("name_past_name_table", [](Bytes& b) { SetVersionSection(b, kName, 0x7FFFFFFF); }, kNoVersion),
        Damaged("version_section_past_end", [](Bytes& b) { SetVersionSection(b, kOffset, b.size() - 8); }, kBadFormat),
        Damaged("version_section_offset_wraps", [](Bytes& b) { SetVersionSection(b, kOffset, kHuge); }, kBadFormat),
        Damaged("version_section_size_wraps", [](Bytes& b) { SetVersionSection(b, kSize, kHuge); }, kBadFormat),
        Damaged("version_section_without_data", [](Bytes& b) { SetVersionSection(b, kType, SHT_NOBITS); }, kNoVersion),
        Damaged("version_section_empty", [](Bytes& b) { SetVersionSection(b, kSize, 0); }, kNoVersion),
        Damaged("block_longer_than_section",
                [](Bytes& b) { nvtest::Put16(b, BlockAt(b), static_cast<uint16_t>(nvtest::Get64(b, nvtest::SectionHeader(b, 1) + kSize) + 4)); },
                kNoVersion),
        Damaged("block_shorter_than_a_header", [](Bytes& b) { nvtest::Put16(b, BlockAt(b), 4); }, kNoVersion),
        Damaged("block_with_another_root_key", [](Bytes& b) { b[BlockAt(b) + 6] = 'W'; }, kNoVersion),
        FileCase{"other_sections_only",
                 [] { return nvtest::ElfFile({{".data", Bytes(64, 1)}, {".nv_versions", Bytes(8, 0)}}); },
                 kNoVersion},
        FileCase{"name_without_terminator_at_table_end",
                 [] {
                     // The name table rewritten so that ".nv_version" is its last name and the
                     // table ends right before that name's terminator.
                     Bytes b = nvtest::ElfFile({{".nv_version", nvtest::VersionBlock(nvtest::Fixed(1, 0))}});
                     size_t strtab = nvtest::SectionHeader(b, 2);
                     // Offset of the version name in the new table: one leading zero, nine
                     // characters of ".shstrtab" and its terminator make 11.
                     nvtest::Put32(b, nvtest::SectionHeader(b, 1) + kName, 11);
                     uint64_t off = nvtest::Get64(b, strtab + kOffset);
                     const char names[] = "\0.shstrtab\0.nv_version";
                     // The literal has an implicit terminator, which the - 1 leaves out: 22 bytes
                     // are copied, and the last is the final letter of ".nv_version".
                     std::memcpy(b.data() + off, names, sizeof names - 1);
                     nvtest::Put32(b, strtab + kName, 1);
                     // The table now ends at 11 + 11 = 22. All the letters match, but no
                     // terminator lies within the table, so the name must not count as found.
                     nvtest::Put64(b, strtab + kSize, sizeof names - 1);
                     return b;
                 },
                 kNoVersion}),
    [](const auto& info) { return std::string(info.param.label); });

// The unit's modules are 32-bit ELF files: their block is found and read as a 64-bit module's is.
TEST_F(VersionInfoTest, ThirtyTwoBitModulesAreReadAsSixtyFourBitOnes) {
    Bytes block = nvtest::VersionBlock(nvtest::Fixed(1, 0));
    struct Module {
        const char* file;
        const char16_t* name;
        Bytes bytes;
    };
    // A data section comes first in both files, so the version section is not at the index it has
    // in the good module and has to be found by its name.
    const Module modules[] = {
        {"unit32.dll", u"unit32.dll", nvtest::Elf32File({{".data", Bytes(24, 7)}, {".nv_version", block}})},
        {"host64.dll", u"host64.dll", nvtest::ElfFile({{".data", Bytes(24, 7)}, {".nv_version", block}})},
    };
    for (auto& [file, name, bytes] : modules) {
        SCOPED_TRACE(file);
        Place(file, bytes);
        SetLastError(0);
        DWORD size = GetFileVersionInfoSizeW(name, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(size, block.size());
        Bytes read(size + 8, kUntouched);
        ASSERT_TRUE(GetFileVersionInfoW(name, 0, size, read.data()));
        EXPECT_EQ(Bytes(read.begin(), read.begin() + size), block);
        EXPECT_EQ(Bytes(read.begin() + size, read.end()), Bytes(8, kUntouched));
    }
}

TEST_F(VersionInfoTest, TruncatedLibraryIsRefusedAtEveryLength) {
    Bytes whole = nvtest::ReadFile(kLibraryFile);
    // The cuts below include 4096 and the size less 64. A smaller file would make the first no cut
    // at all.
    ASSERT_GT(whole.size(), 4096u);
    // The section table sits at the end of the file: every cut loses at least part of it.
    std::vector<size_t> cuts = {0, 1, 4, 16, 63, 64, 65, 4096, whole.size() / 2, whole.size() - 64,
                                whole.size() - 1};
    // Adds 39 evenly spaced cuts: a file of 40,000 bytes would be cut at 1,000, 2,000 and so on up
    // to 39,000.
    for (size_t i = 1; i < 40; ++i) cuts.push_back(whole.size() * i / 40);
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        Place("cut.dll", Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        EXPECT_EQ(GetFileVersionInfoSizeW(u"cut.dll", nullptr), 0u);
        DWORD error = GetLastError();
        // Which of the two errors comes back depends on where the cut falls, so either is
        // accepted, but no other.
        EXPECT_TRUE(error == kBadFormat || error == kNoVersion) << error;
    }
    // The counterpart to the cuts: the same file, placed in the same way but whole, is read, so
    // the refusals above came from the missing bytes.
    Place("cut.dll", whole);
    EXPECT_EQ(Read(u"cut.dll"), LibraryBlock());
}

TEST_F(VersionInfoTest, RandomDamageNeverCrashesOrReadsAStrayBlock) {
    // A fixed seed gives the same damage on every run, so a failing round can be repeated.
    std::mt19937 random(20240611);
    Bytes good = GoodModule();
    for (int round = 0; round < 300; ++round) {
        Bytes b = good;
        // One to eight bytes are overwritten. Positions may repeat and a byte may get the value it
        // already had, so a round can leave a readable module.
        int changes = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < changes; ++i) b[random() % b.size()] = static_cast<uint8_t>(random());
        Place("random.dll", b);
        DWORD size = GetFileVersionInfoSizeW(u"random.dll", nullptr);
        // A refusal is a good outcome for a damaged file; only the files that are still accepted
        // are looked at further.
        if (size == 0) continue;
        // Whatever is still read must be a block that holds together.
        Bytes block(size, kUntouched);
        ASSERT_TRUE(GetFileVersionInfoW(u"random.dll", 0, size, block.data()));
        WORD length;
        std::memcpy(&length, block.data(), 2);
        // The first word of a block is its own length, and the size reported must agree with it.
        EXPECT_EQ(length, size);
        LPVOID p = nullptr;
        UINT len = 0;
        // The damage may have hit the fixed part, so not finding it is allowed. When it is found,
        // it must have its full 52 bytes and lie wholly inside the block.
        if (VerQueryValueW(block.data(), u"\\", &p, &len)) {
            EXPECT_EQ(len, 52u);
            EXPECT_GE(static_cast<uint8_t*>(p), block.data());
            EXPECT_LE(static_cast<uint8_t*>(p) + len, block.data() + size);
        }
    }
}

// ---- Blocks whose lengths lie ------------------------------------------------------------------

struct BlockCase {
    const char* label;
    std::function<Bytes()> make;
    const char16_t* path;
    // Whether the query should succeed. When it should not, the outputs must also stay as the test
    // set them.
    bool found;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.label; }

class Blocks : public VersionInfoTest, public ::testing::WithParamInterface<BlockCase> {};

// A block with one string table ("000004b0": "A" = "x") and a translation.
Bytes SmallBlock() {
    using namespace nvtest;
    return VersionBlock(Fixed(0x00010000, 0),
                        {Group(u"StringFileInfo", {Group(u"000004b0", {Text(u"A", u"x")})}),
                         Group(u"VarFileInfo", {Binary(u"Translation", {0, 0, 0xB0, 0x04})})});
}
// Offsets in SmallBlock: root key and fixed part end at 92; "StringFileInfo" at 92 (key to
// 128), "000004b0" at 128 (key to 152), "A" at 152 (key to 162, padding, value "x" at 164),
// ending at 168 with the string table; "VarFileInfo" follows.
constexpr size_t kStringFileInfo = 92;
constexpr size_t kTable = 128;
// Within this node the length is at +0, the value length at +2, the type at +4, the key at +6 and
// the value at +12. The cases below poke at these offsets.
constexpr size_t kEntry = 152;
// Sixteen bits wide because it is also written into the root's length word.
constexpr uint16_t kEntryEnd = 168;

// Expects failure unless told otherwise, since a lie about a length should make the value
// unreachable.
BlockCase Lie(const char* label, std::function<void(Bytes&)> change, const char16_t* path, bool found = false) {
    return {label, [change] {
                Bytes b = SmallBlock();
                change(b);
                return b;
            },
            path, found};
}

TEST_P(Blocks, AreReadOnlyWithinTheirLengths) {
    const BlockCase& c = GetParam();
    // The block sits at the front of a larger buffer: nothing past its length may be used.
    Bytes b = c.make();
    // The slack is real memory, so a reader that goes past the block does not crash but gives a
    // wrong answer, which the checks below can see.
    Bytes buffer(b.size() + 256, 0);
    std::memcpy(buffer.data(), b.data(), b.size());
    LPVOID p = nullptr;
    UINT len = 0;
    EXPECT_EQ(VerQueryValueW(buffer.data(), c.path, &p, &len), c.found ? TRUE : FALSE);
    if (c.found) {
        EXPECT_LE(static_cast<uint8_t*>(p) + len, buffer.data() + b.size());
    } else {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
        EXPECT_EQ(p, nullptr);
    }
}

// Worked against the offsets above: a root length of 60 falls within the fixed part, which runs
// from 40 to 92, and one of 168 ends exactly where VarFileInfo begins. A child of length zero
// would keep a walk by lengths on the same spot for good, so the search must give up there. The
// unterminated key is made by writing 'A' five times, from 158 up to 168.
INSTANTIATE_TEST_SUITE_P(
    Lengths, Blocks,
    ::testing::Values(
        BlockCase{"sound_text", SmallBlock, u"\\StringFileInfo\\000004b0\\A", true},
        BlockCase{"sound_fixed", SmallBlock, u"\\", true},
        BlockCase{"sound_translation", SmallBlock, u"\\VarFileInfo\\Translation", true},
        Lie("root_shorter_than_a_header", [](Bytes& b) { nvtest::Put16(b, 0, 5); }, u"\\"),
        Lie("root_ends_inside_its_fixed_part", [](Bytes& b) { nvtest::Put16(b, 0, 60); }, u"\\"),
        // The root says it ends before VarFileInfo: what follows it is not part of the block.
        Lie("root_ends_before_a_child",
            [](Bytes& b) { nvtest::Put16(b, 0, kEntryEnd); },
            u"\\VarFileInfo\\Translation"),
        // The string table claims to reach over VarFileInfo, past the end of its own parent:
        // trusted, it would hold VarFileInfo as a child.
        Lie("child_longer_than_its_parent",
            [](Bytes& b) { nvtest::Put16(b, kTable, static_cast<uint16_t>(b.size() - kTable)); },
            u"\\StringFileInfo\\000004b0\\VarFileInfo\\Translation"),
        Lie("child_of_length_zero",
            [](Bytes& b) { nvtest::Put16(b, kStringFileInfo, 0); }, u"\\VarFileInfo\\Translation"),
        Lie("key_without_terminator",
            [](Bytes& b) {
                // "A" and its terminator, then padding: fill the key's node to its end with 'A'.
                for (size_t i = kEntry + 6; i < kEntryEnd; i += 2) nvtest::Put16(b, i, u'A');
            },
            u"\\StringFileInfo\\000004b0\\A"),
        Lie("text_longer_than_its_node",
            [](Bytes& b) { nvtest::Put16(b, kEntry + 2, 200); }, u"\\StringFileInfo\\000004b0\\A"),
        Lie("text_without_terminator",
            [](Bytes& b) { nvtest::Put16(b, kEntry + 12 + 2, u'y'); }, u"\\StringFileInfo\\000004b0\\A"),
        Lie("unknown_node_type", [](Bytes& b) { nvtest::Put16(b, kEntry + 4, 7); }, u"\\StringFileInfo\\000004b0\\A"),
        Lie("fixed_part_with_another_signature", [](Bytes& b) { b[40] ^= 0xFF; }, u"\\"),
        BlockCase{"fixed_part_of_48_bytes",
                  [] {
                      Bytes fixed = nvtest::Fixed(1, 0);
                      // Four bytes short of the 52 a full VS_FIXEDFILEINFO takes. The signature is
                      // intact, so only the size can give it away.
                      fixed.resize(48);
                      return nvtest::VersionBlock(fixed);
                  },
                  u"\\", false},
        BlockCase{"no_fixed_part", [] { return nvtest::VersionBlock({}); }, u"\\", false}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- LocalAlloc ------------------------------------------------------------------------------------

TEST_F(VersionInfoTest, BlocksAreTrackedUntilFreed) {
    auto* first = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, 300));
    ASSERT_NE(first, nullptr);
    // Writes to the whole block, to show that all 300 bytes asked for may be used.
    std::memset(first, 0xFF, 300);
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{"alloc 300 bytes"});
    EXPECT_EQ(LocalFree(first), nullptr);
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{});

    auto* zeroed = static_cast<uint8_t*>(LocalAlloc(LPTR, 300));
    ASSERT_NE(zeroed, nullptr);
    // LPTR includes the flag for zeroed memory, so the contents are checked here; LMEM_FIXED
    // promises nothing about them, and the first block is not checked.
    EXPECT_EQ(Bytes(zeroed, zeroed + 300), Bytes(300, 0));
    EXPECT_EQ(LocalFree(zeroed), nullptr);

    EXPECT_TRUE(nvtest::TraceMatches(Calls({"LocalAlloc", "LocalFree"}),
                                     {"LocalAlloc(0x00000000, 300) = 0x*", "LocalFree(0x*) = null",
                                      "LocalAlloc(0x00000040, 300) = 0x*", "LocalFree(0x*) = null"}));
}

TEST_F(VersionInfoTest, LocalAllocAndLocalFreeRefuse) {
    SetLastError(0);
    // Only fixed blocks are offered: a movable one would need a handle that is locked to get its
    // address.
    EXPECT_EQ(LocalAlloc(0x0002 /* movable */, 16), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The key of an allocation fault is the size asked for, written in decimal. Without an error
    // of its own it reports lack of memory.
    nv::fault_add("alloc", "4096", 1, 0);
    EXPECT_EQ(LocalAlloc(LPTR, 4096), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));

    EXPECT_EQ(LocalFree(nullptr), nullptr);
    int notABlock = 0;
    // LocalFree returns null on success and the handle itself on failure, the reverse of what many
    // calls do. The address of a local variable was never handed out by LocalAlloc, so it comes
    // back.
    EXPECT_EQ(LocalFree(&notABlock), &notABlock);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HLOCAL once = LocalAlloc(LMEM_FIXED, 8);
    ASSERT_NE(once, nullptr);
    EXPECT_EQ(LocalFree(once), nullptr);
    EXPECT_EQ(LocalFree(once), once);  // a second free is refused, not done twice
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// After the handle table is dropped, an old block's handle value may belong to a new block:
// freeing the old one must not take the new one's entry.
TEST_F(VersionInfoTest, FreeingAfterAResetLeavesNewerBlocksListed) {
    HLOCAL old = LocalAlloc(LMEM_FIXED, 10);
    ASSERT_NE(old, nullptr);
    // Forgets the tracked objects but not the memory behind them: the old block can still be freed
    // below.
    nv::platform_reset();
    HLOCAL fresh = LocalAlloc(LMEM_FIXED, 20);
    ASSERT_NE(fresh, nullptr);
    // The sizes 10 and 20 tell the blocks apart in the listing: after the old block is freed, the
    // entry of 20 bytes must still be there.
    EXPECT_EQ(LocalFree(old), nullptr);
    EXPECT_EQ(OpenObjects(), std::vector<std::string>{"alloc 20 bytes"});
    EXPECT_EQ(LocalFree(fresh), nullptr);
}

}  // namespace
