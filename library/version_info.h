/* The library's version information: the numbers and texts both version resources are made
 * of. The ELF build's generator (version_resource.cpp) lays them out as the ".nv_version"
 * block; the Windows build's resource script (norvane.rc) gives them to the resource compiler.
 * Plain preprocessor definitions, so that both the C++ compiler and windres read this file. */
#ifndef NORVANE_VERSION_INFO_H
#define NORVANE_VERSION_INFO_H

#define NORVANE_FILE_VERSION_1 1
#define NORVANE_FILE_VERSION_2 7
#define NORVANE_FILE_VERSION_3 0
#define NORVANE_FILE_VERSION_4 0
#define NORVANE_PRODUCT_VERSION_1 1
#define NORVANE_PRODUCT_VERSION_2 0
#define NORVANE_PRODUCT_VERSION_3 0
#define NORVANE_PRODUCT_VERSION_4 0
#define NORVANE_FILE_FLAGS_MASK 0x3F /* debug, pre-release, patched, private, info-inferred, special */
#define NORVANE_FILE_FLAGS 0x0
#define NORVANE_FILE_OS 0x4          /* 32-bit Windows */
#define NORVANE_FILE_TYPE 0x2        /* a library */
#define NORVANE_FILE_SUBTYPE 0x0

/* The one string table: language neutral, Unicode. */
#define NORVANE_STRING_TABLE "000004b0"
#define NORVANE_TRANSLATION_LANGUAGE 0x0000
#define NORVANE_TRANSLATION_CODEPAGE 0x04B0
#define NORVANE_COMPANY_NAME ""
#define NORVANE_FILE_DESCRIPTION "Specifies the Norvane Driver Version."
#define NORVANE_FILE_VERSION_TEXT "1, 6, 0, 0"
#define NORVANE_INTERNAL_NAME ""
#define NORVANE_LEGAL_COPYRIGHT ""
#define NORVANE_ORIGINAL_FILENAME ""
#define NORVANE_PRODUCT_NAME ""
#define NORVANE_PRODUCT_VERSION_TEXT ""

#endif
