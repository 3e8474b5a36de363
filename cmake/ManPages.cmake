# Manual pages install compressed (gzip -9n: no name or time stamp inside, so the same page
# gives the same bytes), as man finds them and Debian's policy asks.
#   norvane_install_man(PAGE SOURCE_FILE COMPONENT COMP [DEPENDS target...])
# PAGE is the page's file name ("NorvaneTest.1"); the section is its extension.
function(norvane_install_man page source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "COMPONENT" "DEPENDS")
  string(REGEX MATCH "[0-9]$" section "${page}")
  if(section STREQUAL "")
    message(FATAL_ERROR "norvane_install_man: ${page} names no section")
  endif()
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip-man ${source} ${gz}
    DEPENDS ${source} ${arg_DEPENDS}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  add_custom_target(man-${page} ALL DEPENDS ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${arg_COMPONENT})
endfunction()
