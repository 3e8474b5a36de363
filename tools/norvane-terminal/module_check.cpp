#include "module_check.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "norvane_exports.h"

namespace nvt {

namespace {

// No build of the library comes near this; a larger file is refused before it is read.
constexpr std::streamoff kLargestModule = 256 << 20;

const char* const kExports[] = {
#define NV_NAME(family, name, result, params) #name,
    NORVANE_EXPORT_TABLE(NV_NAME)
#undef NV_NAME
};

// [offset, offset + size) lies inside a file of `total` bytes.
bool inside(uint64_t offset, uint64_t size, uint64_t total) {
    return offset <= total && size <= total - offset;
}

// The ELF layout of the modules this build loads: the class of its own pointers (64-bit on the
// PC, 32-bit in the ARM build), since the platform loader takes no module of the other class.
template <size_t PointerBytes>
struct ElfLayout;
template <>
struct ElfLayout<8> {
    using Ehdr = Elf64_Ehdr;
    using Shdr = Elf64_Shdr;
    using Sym = Elf64_Sym;
};
template <>
struct ElfLayout<4> {
    using Ehdr = Elf32_Ehdr;
    using Shdr = Elf32_Shdr;
    using Sym = Elf32_Sym;
};
using Elf = ElfLayout<sizeof(void*)>;
// The class of this build's own modules, and what a module of the other class is told.
constexpr unsigned char kElfClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr const char* kWrongClass =
    sizeof(void*) == 8 ? "is not a module for this unit (not a 64-bit little-endian ELF file)"
                       : "is not a module for this unit (not a 32-bit little-endian ELF file)";

}  // namespace

std::optional<std::string> not_a_norvane_library(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return "cannot be read";
    std::streamoff size = in.tellg();
    if (size < 0 || size > kLargestModule) return "is not a module (larger than any norvane.dll)";
    std::vector<char> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(bytes.data(), size)) return "cannot be read";
    const uint64_t total = bytes.size();
    const char* base = bytes.data();

    Elf::Ehdr eh;
    if (total < sizeof eh) return "is not a module (not an ELF file)";
    std::memcpy(&eh, base, sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return "is not a module (not an ELF file)";
    if (eh.e_ident[EI_CLASS] != kElfClass || eh.e_ident[EI_DATA] != ELFDATA2LSB) return kWrongClass;
    if (eh.e_type != ET_DYN) return "is not a module (not a shared object)";
    if (eh.e_shentsize != sizeof(Elf::Shdr) ||
        !inside(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf::Shdr), total))
        return "is not a module (its section table is damaged)";

    std::set<std::string> defined;
    for (uint16_t i = 0; i < eh.e_shnum; ++i) {
        Elf::Shdr sh;
        std::memcpy(&sh, base + eh.e_shoff + i * sizeof sh, sizeof sh);
        if (sh.sh_type != SHT_DYNSYM) continue;
        if (sh.sh_link >= eh.e_shnum || !inside(sh.sh_offset, sh.sh_size, total))
            return "is not a module (its symbol table is damaged)";
        Elf::Shdr strings;
        std::memcpy(&strings, base + eh.e_shoff + sh.sh_link * sizeof strings, sizeof strings);
        if (!inside(strings.sh_offset, strings.sh_size, total))
            return "is not a module (its symbol names are damaged)";
        for (uint64_t at = sizeof(Elf::Sym); at + sizeof(Elf::Sym) <= sh.sh_size; at += sizeof(Elf::Sym)) {
            Elf::Sym sym;
            std::memcpy(&sym, base + sh.sh_offset + at, sizeof sym);
            int bind = ELF64_ST_BIND(sym.st_info);  // the same bits in both classes
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            if (sym.st_name >= strings.sh_size) continue;
            const char* name = base + strings.sh_offset + sym.st_name;
            defined.insert(std::string(name, strnlen(name, strings.sh_size - sym.st_name)));
        }
    }
    std::string missing;
    size_t count = 0;
    for (const char* e : kExports)
        if (!defined.count(e)) {
            if (count++ < 3) missing += (missing.empty() ? "" : ", ") + std::string(e);
        }
    if (count == std::size(kExports)) return "is not a norvane.dll (it exports none of the library's names)";
    if (count > 0)
        return "is not a complete norvane.dll (" + std::to_string(count) + " of its exports missing: " +
               missing + (count > 3 ? ", ..." : "") + ")";
    return std::nullopt;
}

}  // namespace nvt
