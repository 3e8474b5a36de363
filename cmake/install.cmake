# The installed tree: the platform library in the library folder, norvane.dll and the installer
# hook in its private module folder norvane/ (where the loader looks beside the platform
# library), the public headers, a pkg-config file whose
# prefix follows the file wherever the tree is moved, and a CMake package with imported targets.
include(CMakePackageConfigHelpers)

# The platform's public vocabulary (its include folder) comes along as norvane::vocabulary.
install(TARGETS norvane-vocabulary EXPORT norvaneTargets)
install(TARGETS norvane-platform EXPORT norvaneTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS norvane EXPORT norvaneTargets LIBRARY DESTINATION ${NORVANE_MODULE_DIR} COMPONENT runtime)
# NorvaneInstall (runtime), norvane-terminal (console), NorvaneTest and norvane-panel (gui)
# install from their own folders.
install(FILES ${PROJECT_SOURCE_DIR}/library/include/norvane.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# The platform's public vocabulary; the edit distance is the console's and the profile checker's
# own helper, not an interface of the platform.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/norvane
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
        PATTERN edit_distance.h EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/terminal/profiles/profile.schema.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/norvane COMPONENT runtime OPTIONAL)

# pkg-config: the prefix is found from the .pc file's own folder, so the tree may be installed
# with any --prefix or DESTDIR and moved afterwards.
set(pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH pc_to_prefix "/root/${pc_dir}" "/root")
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
set(NORVANE_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/library/norvane.pc.in ${PROJECT_BINARY_DIR}/norvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/norvane.pc DESTINATION ${pc_dir} COMPONENT dev)

# CMake: norvane::norvane (norvane.dll with norvane.h) and norvane::platform.
set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/norvane)
install(EXPORT norvaneTargets NAMESPACE norvane:: DESTINATION ${cmake_dir} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/norvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/norvaneConfig.cmake INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/norvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/norvaneConfig.cmake ${PROJECT_BINARY_DIR}/norvaneConfigVersion.cmake
        DESTINATION ${cmake_dir} COMPONENT dev)
