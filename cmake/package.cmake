# Debian packages (cpack -G DEB in the build folder): norvane, the programs and modules, and
# norvane-dev, the headers, pkg-config file and CMake package.
set(CPACK_PACKAGE_NAME norvane)
set(CPACK_PACKAGE_VENDOR "Norvane")
set(CPACK_PACKAGE_CONTACT "Norvane developers <dev@norvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Device-control library of the handheld terminal, on a virtual terminal")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# The packages carry the programs without their debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME norvane)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION misc)
# The shared libraries the programs need (SQLite, Qt, the C++ runtime), read from the binaries.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME norvane-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "norvane (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "norvane-terminal, NorvaneTest, norvane.dll, NorvaneInstall.dll and the platform library")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Header, pkg-config file and CMake package for applications of norvane.dll")
include(CPack)
