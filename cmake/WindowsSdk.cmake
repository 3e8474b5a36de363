# The Windows SDK: `cmake --install build-windows --prefix DIR` gives an application developer
#   bin/      norvane.dll and NorvaneInstall.dll, stripped of their debugging information
#   lib/      libnorvane.dll.a (the import library for MinGW-w64 and clang), norvane.def and
#             NorvaneInstall.def (the module-definition lists for any other toolchain's
#             librarian: lib /def:norvane.def /machine:x64 /out:norvane.lib)
#   include/  norvane.h and the platform header it includes
#   share/doc/norvane/  README.md (building against the SDK, the two names windows.h also
#             declares), LICENSE, the README's example (example/app.c) and the API reference
include(ReadmeExample)
install(TARGETS norvane NorvaneInstall
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The modules as built keep their debugging information for the conformance runs; the SDK's
# copies carry none (a third of the size).
install(CODE "
  foreach(dll norvane.dll NorvaneInstall.dll)
    execute_process(COMMAND ${CMAKE_STRIP} --strip-debug \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${dll}\"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"cannot strip \${dll}\")
    endif()
  endforeach()")
install(FILES ${PROJECT_BINARY_DIR}/generated/norvane.def ${PROJECT_BINARY_DIR}/generated/NorvaneInstall.def
        DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/library/include/norvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/platform/include/norvane/platform.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/norvane)
norvane_readme_example_source(${PROJECT_BINARY_DIR}/sdk-example)
install(FILES ${PROJECT_BINARY_DIR}/sdk-example/app.c DESTINATION ${CMAKE_INSTALL_DOCDIR}/example)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows-sdk/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/api/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/api)
