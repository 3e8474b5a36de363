# The Windows build's modules: DEF_FILE is the module-definition list norvane_export_table
# wrote from the module's exports.map. The compiler's own run-time libraries are taken in
# statically, so that a module imports only the system's DLLs.
function(norvane_windows_module TARGET DEF_FILE)
  set_target_properties(${TARGET} PROPERTIES PREFIX "" SUFFIX ".dll")
  target_sources(${TARGET} PRIVATE ${DEF_FILE})
  target_link_options(${TARGET} PRIVATE -static-libgcc -static-libstdc++ -Wl,--no-undefined)
endfunction()
