# Debian packages (scripts/package: cpack -G DEB in a system-install build), one per install
# component, so that each machine installs what it uses:
#   libnorvane-platform1  runtime: the platform library (soname libnorvane-platform.so.1) and the
#                         modules its loader opens, norvane.dll and NorvaneInstall.dll, in
#                         /usr/lib/<triplet>/norvane
#   norvane-terminal      console: the console, its manual page and bash completion (no Qt)
#   norvane-gui           gui: NorvaneTest and norvane-panel (Qt 6)
#   norvane-dev           dev: headers, pkg-config file, CMake package, API manual pages
# Every package carries its copyright file and changelog, and the lintian overrides in
# packaging/lintian/ with their reasons.
set(CPACK_PACKAGE_NAME norvane)
set(CPACK_PACKAGE_VENDOR "Norvane")
set(CPACK_PACKAGE_CONTACT "Norvane developers <dev@norvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Device-control library of the handheld terminal, on a virtual terminal")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# The packages carry the programs without their debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime console dev)
if(TARGET NorvaneTest)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://norvane.invalid/")
# Each package's dependencies on shared libraries (SQLite, Qt, the C++ runtime, the platform
# library), read from its binaries; the platform library's own shlibs file and the ldconfig
# trigger come with its package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The programs need the platform library of the package libnorvane-platform1, which is not
# installed while the packages are made: dpkg-shlibdeps finds it in the build, and the
# dependency on that package is stated.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libnorvane-platform1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Platform layer of the Norvane virtual terminal, with norvane.dll\n"
    "The operating-system services of the handheld terminal on a PC (registry,\n"
    "device I/O, named events, loader, trace) over the virtual terminal, and the\n"
    "modules its loader opens: norvane.dll, the device-control library, and\n"
    "NorvaneInstall.dll, the installer hook.")
# The library's ldconfig trigger. (CPack also writes postinst and postrm scripts that run
# ldconfig; lintian's warning about them is overridden in packaging/lintian.)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME norvane-terminal)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "libnorvane-platform1 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_CONSOLE_DESCRIPTION
    "Console of the Norvane virtual terminal\n"
    "norvane-terminal makes and inspects units, calls the exports of norvane.dll,\n"
    "edits the unit's registry, injects faults and follows the trace; every read\n"
    "has --json. It needs no display and no Qt.")
set(CPACK_DEBIAN_GUI_PACKAGE_NAME norvane-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "libnorvane-platform1 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_GUI_DESCRIPTION
    "Technician's programs of the Norvane terminal (Qt)\n"
    "NorvaneTest, the nine-page program that drives every call of norvane.dll by\n"
    "hand, and norvane-panel, a live picture of a unit.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME norvane-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libnorvane-platform1 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Development files of norvane.dll\n"
    "The header norvane.h and the platform's public headers, a pkg-config file,\n"
    "a CMake package, and the API reference: one section-3 manual page per export\n"
    "and record.")

# The documents every package carries, under its own name.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9n -f -k ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/packaging/changelog.in
  COMMENT "Compressing the packages' changelog")
add_custom_target(package-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
foreach(comp IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${comp} upper)
  set(pkg ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${comp})
  if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/lintian/${pkg})
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/${pkg}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${comp})
  endif()
endforeach()
include(CPack)
