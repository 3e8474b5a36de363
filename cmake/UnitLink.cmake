# The unit's link (preset wince): norvane.dll and NorvaneInstall.dll as PE modules that import
# every system call from COREDLL.dll, as the unit's OS gives them, and nothing from any other
# module. platform/coredll/coredll.calls is the one list of those calls: the module-definition
# list of COREDLL.dll is written from it at configure time, dlltool makes the import library,
# and after linking each module's import table is held to the list (check_unit_imports.cmake).
# No C run time's start-up code or library is linked: DllMain is the entry point, and what
# the C run time gives (memset, strncmp, ...) comes from coredll.dll as on the unit. Only the
# compiler's own helpers (libgcc: the stack probe) are taken in statically.
set(NORVANE_COREDLL_SPEC ${PROJECT_SOURCE_DIR}/platform/coredll/coredll.calls)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${NORVANE_COREDLL_SPEC})

file(STRINGS ${NORVANE_COREDLL_SPEC} spec_lines)
set(def "LIBRARY COREDLL.dll\nEXPORTS\n")
set(NORVANE_COREDLL_CALLS "")
foreach(line IN LISTS spec_lines)
  if(line MATCHES "^@ (stdcall|cdecl|varargs) -private ")
    # Reached by name only: not part of the import library, not imported by the modules.
  elseif(line MATCHES "^@ (stdcall|cdecl|varargs) ([A-Za-z_][A-Za-z0-9_]*)\\([a-z0-9 ]*\\) nv_([A-Za-z_][A-Za-z0-9_]*)$")
    if(NOT CMAKE_MATCH_2 STREQUAL CMAKE_MATCH_3)
      message(FATAL_ERROR "${NORVANE_COREDLL_SPEC}: ${CMAKE_MATCH_2} must lead to nv_${CMAKE_MATCH_2}")
    endif()
    if(CMAKE_MATCH_2 IN_LIST NORVANE_COREDLL_CALLS)
      message(FATAL_ERROR "${NORVANE_COREDLL_SPEC}: ${CMAKE_MATCH_2} is listed twice")
    endif()
    list(APPEND NORVANE_COREDLL_CALLS ${CMAKE_MATCH_2})
    string(APPEND def "  ${CMAKE_MATCH_2}\n")
  elseif(NOT line MATCHES "^(#.*)?$")
    message(FATAL_ERROR "${NORVANE_COREDLL_SPEC}: cannot read the line '${line}'")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/coredll.def CONTENT "${def}" @ONLY)

find_program(NORVANE_DLLTOOL NAMES ${NORVANE_MINGW_PREFIX}-dlltool REQUIRED)
find_program(NORVANE_OBJDUMP NAMES ${NORVANE_MINGW_PREFIX}-objdump REQUIRED)
set(coredll_import ${PROJECT_BINARY_DIR}/generated/libcoredll.a)
add_custom_command(
  OUTPUT ${coredll_import}
  COMMAND ${NORVANE_DLLTOOL} --input-def ${PROJECT_BINARY_DIR}/generated/coredll.def
          --dllname COREDLL.dll --output-lib ${coredll_import}
  DEPENDS ${PROJECT_BINARY_DIR}/generated/coredll.def
  COMMENT "Making the import library of COREDLL.dll"
  VERBATIM)
add_custom_target(norvane-coredll-import DEPENDS ${coredll_import})
add_library(norvane-coredll STATIC IMPORTED GLOBAL)
set_target_properties(norvane-coredll PROPERTIES IMPORTED_LOCATION ${coredll_import})
add_dependencies(norvane-coredll norvane-coredll-import)

# A module of the unit's link: DEF_FILE names its exports.
function(norvane_unit_module TARGET DEF_FILE)
  set_target_properties(${TARGET} PROPERTIES PREFIX "" SUFFIX ".dll")
  target_sources(${TARGET} PRIVATE ${DEF_FILE})
  target_compile_definitions(${TARGET} PRIVATE NORVANE_UNIT_LINK)
  # Nothing of the C++ run time: no exceptions, no type information, no guarded statics.
  target_compile_options(${TARGET} PRIVATE -fno-exceptions -fno-rtti -fno-threadsafe-statics)
  target_link_options(${TARGET} PRIVATE -nostdlib -Wl,--entry,DllMain -Wl,--no-undefined)
  target_link_libraries(${TARGET} PRIVATE norvane-coredll gcc)
  add_dependencies(${TARGET} norvane-coredll-import)
  set_property(GLOBAL APPEND PROPERTY NORVANE_UNIT_MODULES ${TARGET})
endfunction()

# After both modules: their imports against the list (cmake/check_unit_imports.cmake).
function(norvane_unit_import_check)
  get_property(modules GLOBAL PROPERTY NORVANE_UNIT_MODULES)
  set(files "")
  foreach(m IN LISTS modules)
    list(APPEND files $<TARGET_FILE:${m}>)
  endforeach()
  set(stamp ${PROJECT_BINARY_DIR}/generated/unit-imports.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${NORVANE_OBJDUMP} -DSPEC=${NORVANE_COREDLL_SPEC}
            "-DMODULES=${files}" -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_unit_imports.cmake
    DEPENDS ${modules} ${NORVANE_COREDLL_SPEC} ${PROJECT_SOURCE_DIR}/cmake/check_unit_imports.cmake
    COMMENT "Checking the import tables of ${modules} against coredll.calls"
    VERBATIM)
  add_custom_target(norvane-unit-imports ALL DEPENDS ${stamp})
endfunction()
