// The library's version resource, written at build time: this program lays the block of
// version_info.h out in the platform's version-block layout and writes a C++ source that
// places those bytes in the section ".nv_version" of norvane.dll, where the platform's version
// calls find them.
//
//   norvane-version-resource <output.cpp>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "norvane/platform.h"  // TEXT()
#include "verblock.h"
#include "version_info.h"

namespace {

// Fills the block from the macros of version_info.h, so a version change is made there and not
// here. The four numbers of a version go in pairs: for file version 1, 7, 0, 0 the MS half takes 1
// and 7, the LS half 0 and 0.
nv::verblock::VersionInfo LibraryVersion() {
    nv::verblock::FixedInfo fixed;
    fixed.fileVersionMS = nv::verblock::version_ms(NORVANE_FILE_VERSION_1, NORVANE_FILE_VERSION_2);
    fixed.fileVersionLS = nv::verblock::version_ls(NORVANE_FILE_VERSION_3, NORVANE_FILE_VERSION_4);
    fixed.productVersionMS = nv::verblock::version_ms(NORVANE_PRODUCT_VERSION_1, NORVANE_PRODUCT_VERSION_2);
    fixed.productVersionLS = nv::verblock::version_ls(NORVANE_PRODUCT_VERSION_3, NORVANE_PRODUCT_VERSION_4);
    fixed.flagsMask = NORVANE_FILE_FLAGS_MASK;
    fixed.flags = NORVANE_FILE_FLAGS;
    fixed.os = NORVANE_FILE_OS;
    fixed.type = NORVANE_FILE_TYPE;
    fixed.subtype = NORVANE_FILE_SUBTYPE;

    nv::verblock::VersionInfo info;
    info.fixed = fixed;
    info.stringTables.push_back({TEXT(NORVANE_STRING_TABLE),
                                 {{TEXT("CompanyName"), TEXT(NORVANE_COMPANY_NAME)},
                                  {TEXT("FileDescription"), TEXT(NORVANE_FILE_DESCRIPTION)},
                                  {TEXT("FileVersion"), TEXT(NORVANE_FILE_VERSION_TEXT)},
                                  {TEXT("InternalName"), TEXT(NORVANE_INTERNAL_NAME)},
                                  {TEXT("LegalCopyright"), TEXT(NORVANE_LEGAL_COPYRIGHT)},
                                  {TEXT("OriginalFilename"), TEXT(NORVANE_ORIGINAL_FILENAME)},
                                  {TEXT("ProductName"), TEXT(NORVANE_PRODUCT_NAME)},
                                  {TEXT("ProductVersion"), TEXT(NORVANE_PRODUCT_VERSION_TEXT)}}});
    // The pair must name the string table above: readers commonly join language and code page as
    // eight hex digits, here 0000 and 04b0, to find the table "000004b0".
    info.translations.push_back({NORVANE_TRANSLATION_LANGUAGE, NORVANE_TRANSLATION_CODEPAGE});
    return info;
}

}  // namespace

// Exit code 2 means a wrong call, 1 a failed build or write, so a build step stops on either.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: norvane-version-resource <output.cpp>\n";
        return 2;
    }
    std::vector<uint8_t> block;
    try {
        // The block is built before the output is opened, so an exception here leaves an existing
        // output file untouched.
        block = nv::verblock::write(LibraryVersion());
    } catch (const std::exception& e) {
        std::cerr << "norvane-version-resource: " << e.what() << "\n";
        return 1;
    }
    std::ofstream out(argv[1], std::ios::trunc);
    // The array is referenced by no code, so gnu::used keeps the compiler from dropping it.
    out << "// Written by norvane-version-resource at build time: the library's version block.\n"
           "namespace {\n"
           "[[gnu::used, gnu::section(\".nv_version\"), gnu::aligned(4)]]\n"
           "const unsigned char kVersionResource["
        << block.size() << "] = {";
    // Sixteen bytes go on a row. One byte gives five characters, such as "0x0a,", and a
    // terminator, which fit the buffer of eight.
    for (size_t i = 0; i < block.size(); ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x,", block[i]);
        out << (i % 16 == 0 ? "\n    " : " ") << hex;
    }
    out << "\n};\n}  // namespace\n";
    // Closing flushes the last bytes, so the test after it catches a failed open, write or flush
    // alike.
    out.close();
    if (!out) {
        std::cerr << "norvane-version-resource: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
