# The export table of a module: its exports.map is at once the linker's version script and the
# one declarative list of what the module exports. Each family opens with a line
#     /* family NAME: description */
# and each export line names the export and its C signature, copied from the public header:
#     WLanTurnon;   /* BOOL (DWORD on) */
# norvane_export_table() reads the map at configure time and writes into OUT_DIR
#   <prefix>_exports.h  an X-macro, <PREFIX>_EXPORT_TABLE(X), with X(family, Name, RESULT, (PARAMS))
#                       per export in the map's order, and <PREFIX>_EXPORT_COUNT;
#   <prefix>.def        the module-definition list a Windows linker takes: LIBRARY, then EXPORTS
#                       and one name a line. ALIAS Name=Internal ... exports Name from the
#                       module's symbol Internal (Name=Internal on its line).
# A line it cannot read stops the configuration, so the table and the linker never disagree.
function(norvane_export_table MAP_FILE OUT_DIR PREFIX)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "ALIAS")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MAP_FILE})
  string(TOUPPER "${PREFIX}" upper)
  string(MAKE_C_IDENTIFIER "${upper}" upper)

  # The map's own semicolons would split a CMake list: they are read as a marker instead.
  file(READ ${MAP_FILE} text)
  string(REPLACE ";" "@SEMI@" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(family "")
  set(entries "")
  set(names "")
  set(count 0)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*/\\*[ \t]*family[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]*:[^*]*\\*/[ \t]*$")
      set(family ${CMAKE_MATCH_1})
    elseif(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*@SEMI@[ \t]*/\\*[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*(\\([^()]*\\))[ \t]*\\*/[ \t]*$")
      set(name ${CMAKE_MATCH_1})
      set(result ${CMAKE_MATCH_2})
      set(params "${CMAKE_MATCH_3}")
      if(family STREQUAL "")
        message(FATAL_ERROR "${MAP_FILE}:${number}: export ${name} stands before any '/* family NAME: ... */' line")
      endif()
      if(name IN_LIST names)
        message(FATAL_ERROR "${MAP_FILE}:${number}: export ${name} is listed twice")
      endif()
      list(APPEND names ${name})
      string(APPEND entries "  X(${family}, ${name}, ${result}, ${params}) \\\n")
      math(EXPR count "${count} + 1")
    elseif(line MATCHES "^[ \t]*$"
           OR line MATCHES "^[ \t]*(\\{|\\}(@SEMI@)?|global:|local:|\\*@SEMI@)[ \t]*$"
           OR (line MATCHES "^/\\*.*\\*/[ \t]*$"))
      # Blank lines, the version script's frame and the module's own heading comment.
    else()
      string(REPLACE "@SEMI@" ";" line "${line}")
      message(FATAL_ERROR "${MAP_FILE}:${number}: cannot read this line of the export table:\n  ${line}\n"
                          "An export reads '    Name;   /* RESULT (TYPE name, ...) */', a family "
                          "'    /* family NAME: description */'.")
    endif()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${MAP_FILE}: the export table lists no export")
  endif()

  file(MAKE_DIRECTORY ${OUT_DIR})
  file(RELATIVE_PATH source ${PROJECT_SOURCE_DIR} ${MAP_FILE})
  set(header "// Written at configure time from ${source}: do not edit.\n")
  string(APPEND header "// X(family, Name, RESULT, (PARAMS)) once per export, in the table's order.\n")
  string(APPEND header "#pragma once\n\n#define ${upper}_EXPORT_COUNT ${count}\n\n")
  string(APPEND header "#define ${upper}_EXPORT_TABLE(X) \\\n${entries}\n")
  file(CONFIGURE OUTPUT ${OUT_DIR}/${PREFIX}_exports.h CONTENT "${header}" @ONLY)

  set(def "LIBRARY ${PREFIX}.dll\nEXPORTS\n")
  foreach(alias IN LISTS arg_ALIAS)
    if(NOT alias MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=[A-Za-z_][A-Za-z0-9_]*$" OR NOT CMAKE_MATCH_1 IN_LIST names)
      message(FATAL_ERROR "norvane_export_table: alias '${alias}' names no export of ${MAP_FILE}")
    endif()
  endforeach()
  foreach(name IN LISTS names)
    set(entry ${name})
    foreach(alias IN LISTS arg_ALIAS)
      if(alias MATCHES "^${name}=")
        set(entry ${alias})
      endif()
    endforeach()
    string(APPEND def "    ${entry}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${OUT_DIR}/${PREFIX}.def CONTENT "${def}" @ONLY)
endfunction()
