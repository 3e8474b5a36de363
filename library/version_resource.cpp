// The library's version resource, written at build time: this program lays the block out in
// the platform's version-block layout and writes a C++ source that places those bytes in the
// section ".nv_version" of norvane.dll, where the platform's version calls find them.
//
//   norvane-version-resource <output.cpp>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "verblock.h"

namespace {

nv::verblock::VersionInfo LibraryVersion() {
    nv::verblock::FixedInfo fixed;
    fixed.fileVersionMS = nv::verblock::version_ms(1, 7);
    fixed.fileVersionLS = nv::verblock::version_ls(0, 0);
    fixed.productVersionMS = nv::verblock::version_ms(1, 0);
    fixed.productVersionLS = nv::verblock::version_ls(0, 0);
    fixed.flagsMask = 0x3F;   // debug, pre-release, patched, private, info-inferred, special
    fixed.flags = 0;
    fixed.os = 0x00000004;    // 32-bit Windows
    fixed.type = 0x00000002;  // a library
    fixed.subtype = 0;

    nv::verblock::VersionInfo info;
    info.fixed = fixed;
    info.stringTables.push_back({u"000004b0",
                                 {{u"CompanyName", u""},
                                  {u"FileDescription", u"Specifies the Norvane Driver Version."},
                                  {u"FileVersion", u"1, 6, 0, 0"},
                                  {u"InternalName", u""},
                                  {u"LegalCopyright", u""},
                                  {u"OriginalFilename", u""},
                                  {u"ProductName", u""},
                                  {u"ProductVersion", u""}}});
    info.translations.push_back({0x0000, 0x04B0});  // language neutral, Unicode
    return info;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: norvane-version-resource <output.cpp>\n";
        return 2;
    }
    std::vector<uint8_t> block;
    try {
        block = nv::verblock::write(LibraryVersion());
    } catch (const std::exception& e) {
        std::cerr << "norvane-version-resource: " << e.what() << "\n";
        return 1;
    }
    std::ofstream out(argv[1], std::ios::trunc);
    out << "// Written by norvane-version-resource at build time: the library's version block.\n"
           "namespace {\n"
           "[[gnu::used, gnu::section(\".nv_version\"), gnu::aligned(4)]]\n"
           "const unsigned char kVersionResource["
        << block.size() << "] = {";
    for (size_t i = 0; i < block.size(); ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x,", block[i]);
        out << (i % 16 == 0 ? "\n    " : " ") << hex;
    }
    out << "\n};\n}  // namespace\n";
    out.close();
    if (!out) {
        std::cerr << "norvane-version-resource: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
