# The Windows build's modules: a module-definition list made from a module's exports.map, the
# same table the ELF build gives its linker, so both builds export exactly the same names.
#
#   norvane_module_definition(MAP_FILE DEF_FILE LIBRARY_NAME [ALIAS Name=InternalName ...])
#
# Every "Name;" line of the map's global part becomes an export. ALIAS exports Name from the
# module's InternalName: for the exports whose names the system's headers also declare.
function(norvane_module_definition MAP_FILE DEF_FILE LIBRARY_NAME)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "ALIAS")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MAP_FILE})
  file(STRINGS ${MAP_FILE} lines)
  set(def "LIBRARY ${LIBRARY_NAME}\nEXPORTS\n")
  set(count 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*local:")
      break()
    endif()
    if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*;")
      set(name ${CMAKE_MATCH_1})
      set(entry ${name})
      foreach(alias IN LISTS arg_ALIAS)
        if(alias MATCHES "^${name}=")
          set(entry ${alias})
        endif()
      endforeach()
      string(APPEND def "    ${entry}\n")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${MAP_FILE}: no export found")
  endif()
  file(CONFIGURE OUTPUT ${DEF_FILE} CONTENT "${def}")
endfunction()

# What every Windows module of the project links with: the compiler's own run-time libraries
# taken in statically, so that a module imports only the system's DLLs.
function(norvane_windows_module TARGET DEF_FILE)
  set_target_properties(${TARGET} PROPERTIES PREFIX "" SUFFIX ".dll")
  target_sources(${TARGET} PRIVATE ${DEF_FILE})
  target_link_options(${TARGET} PRIVATE -static-libgcc -static-libstdc++ -Wl,--no-undefined)
endfunction()
