// Version blocks and module files for tests, built here by hand and not with the platform's own
// writer, so that what the platform reads is checked against the layout as described:
// nodes of wLength, wValueLength, wType, a zero-terminated UTF-16 key, padding to 32 bits, the
// value, padding, children. Module files are minimal ELF64 objects carrying chosen sections,
// easy to damage on purpose.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace nvtest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
inline void Put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
inline void Put64(Bytes& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
inline uint64_t Get64(const Bytes& b, size_t at) {
    uint64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

// ---- Version blocks ---------------------------------------------------------------------------

struct VNode {
    std::u16string key;
    uint16_t type = 0;  // 0 binary, 1 text
    Bytes value;        // for text: the UTF-16 units with their terminator
    uint16_t valueLength = 0;
    std::vector<VNode> children;
};

inline Bytes Utf16z(std::u16string_view s) {
    Bytes b((s.size() + 1) * 2, 0);
    std::memcpy(b.data(), s.data(), s.size() * 2);
    return b;
}

inline VNode Text(std::u16string key, std::u16string_view value) {
    return {std::move(key), 1, Utf16z(value), static_cast<uint16_t>(value.size() + 1), {}};
}
inline VNode Group(std::u16string key, std::vector<VNode> children) {
    return {std::move(key), 1, {}, 0, std::move(children)};
}
inline VNode Binary(std::u16string key, Bytes value, std::vector<VNode> children = {}) {
    auto n = static_cast<uint16_t>(value.size());
    return {std::move(key), 0, std::move(value), n, std::move(children)};
}

inline void Pad4(Bytes& b) { b.resize((b.size() + 3) & ~size_t{3}, 0); }

inline Bytes Encode(const VNode& n) {
    Bytes b(6, 0);
    Bytes key = Utf16z(n.key);
    b.insert(b.end(), key.begin(), key.end());
    Pad4(b);
    b.insert(b.end(), n.value.begin(), n.value.end());
    for (auto& c : n.children) {
        Pad4(b);
        Bytes cb = Encode(c);
        b.insert(b.end(), cb.begin(), cb.end());
    }
    Put16(b, 0, static_cast<uint16_t>(b.size()));
    Put16(b, 2, n.valueLength);
    Put16(b, 4, n.type);
    return b;
}

// The fixed part: 13 DWORDs, signature first.
inline Bytes Fixed(uint32_t fileMS, uint32_t fileLS, uint32_t productMS = 0, uint32_t productLS = 0,
                   uint32_t signature = 0xFEEF04BD) {
    Bytes b(52, 0);
    Put32(b, 0, signature);
    Put32(b, 4, 0x00010000);
    Put32(b, 8, fileMS);
    Put32(b, 12, fileLS);
    Put32(b, 16, productMS);
    Put32(b, 20, productLS);
    return b;
}

inline Bytes VersionBlock(Bytes fixed, std::vector<VNode> children = {}) {
    return Encode(Binary(u"VS_VERSION_INFO", std::move(fixed), std::move(children)));
}

// ---- ELF64 module files ---------------------------------------------------------------------

struct ElfSection {
    std::string name;
    Bytes bytes;
    uint32_t type = SHT_PROGBITS;
};

// A little-endian ELF shared object of either class (Elf64_Ehdr/Elf64_Shdr for the PC's
// modules, Elf32_Ehdr/Elf32_Shdr for the unit's 32-bit ones): header, the sections' data, the
// section-name table, then the section headers (null, the given sections in order, the name
// table last).
template <class Ehdr, class Shdr>
Bytes ElfFileOfClass(const std::vector<ElfSection>& sections) {
    constexpr bool wide = sizeof(Ehdr) == sizeof(Elf64_Ehdr);
    Bytes out(sizeof(Ehdr), 0);
    std::vector<Shdr> headers(1, Shdr{});
    std::string names(1, '\0');
    for (auto& s : sections) {
        Pad4(out);
        Shdr h{};
        h.sh_name = static_cast<uint32_t>(names.size());
        h.sh_type = s.type;
        h.sh_flags = SHF_ALLOC;
        h.sh_offset = static_cast<decltype(h.sh_offset)>(out.size());
        h.sh_size = static_cast<decltype(h.sh_size)>(s.bytes.size());
        h.sh_addralign = 4;
        names += s.name + '\0';
        if (s.type != SHT_NOBITS) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
        headers.push_back(h);
    }
    Shdr strtab{};
    strtab.sh_name = static_cast<uint32_t>(names.size());
    names += std::string(".shstrtab") + '\0';
    strtab.sh_type = SHT_STRTAB;
    strtab.sh_offset = static_cast<decltype(strtab.sh_offset)>(out.size());
    strtab.sh_size = static_cast<decltype(strtab.sh_size)>(names.size());
    strtab.sh_addralign = 1;
    out.insert(out.end(), names.begin(), names.end());
    headers.push_back(strtab);
    out.resize((out.size() + 7) & ~size_t{7}, 0);
    size_t shoff = out.size();
    for (auto& h : headers) {
        auto p = reinterpret_cast<const uint8_t*>(&h);
        out.insert(out.end(), p, p + sizeof h);
    }
    Ehdr e{};
    std::memcpy(e.e_ident, ELFMAG, SELFMAG);
    e.e_ident[EI_CLASS] = wide ? ELFCLASS64 : ELFCLASS32;
    e.e_ident[EI_DATA] = ELFDATA2LSB;
    e.e_ident[EI_VERSION] = EV_CURRENT;
    e.e_type = ET_DYN;
    e.e_machine = wide ? EM_X86_64 : EM_ARM;
    e.e_version = EV_CURRENT;
    e.e_shoff = static_cast<decltype(e.e_shoff)>(shoff);
    e.e_ehsize = sizeof(Ehdr);
    e.e_shentsize = sizeof(Shdr);
    e.e_shnum = static_cast<uint16_t>(headers.size());
    e.e_shstrndx = static_cast<uint16_t>(headers.size() - 1);
    std::memcpy(out.data(), &e, sizeof e);
    return out;
}

inline Bytes ElfFile(const std::vector<ElfSection>& sections) {
    return ElfFileOfClass<Elf64_Ehdr, Elf64_Shdr>(sections);
}
inline Bytes Elf32File(const std::vector<ElfSection>& sections) {
    return ElfFileOfClass<Elf32_Ehdr, Elf32_Shdr>(sections);
}

// A module file whose only section besides the name table is ".nv_version" with this block.
inline Bytes ModuleWithVersion(const Bytes& block) { return ElfFile({{".nv_version", block}}); }

// Offset of section header i (0 is the null header) of a file made by ElfFile.
inline size_t SectionHeader(const Bytes& elf, size_t i) {
    return static_cast<size_t>(Get64(elf, offsetof(Elf64_Ehdr, e_shoff))) + i * sizeof(Elf64_Shdr);
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace nvtest
