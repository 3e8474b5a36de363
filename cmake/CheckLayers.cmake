# The include rule of the layers (docs/architecture.md), checked over the sources:
#   cmake -DSOURCE_DIR=<top of the tree> -P cmake/CheckLayers.cmake
# Each layer is a folder; a file may include, with quotes, only headers of its own folder and
# of the folders its layer may see: a layer sees those below it, never one above. A quoted
# include that climbs out of its folder ("../x.h") is refused outright: it is how a lower layer
# would reach a higher one's private header behind the build's back. Angle-bracket includes are
# system and package headers and are not checked. Exits with an error listing every breach.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "give -DSOURCE_DIR=<top of the tree>")
endif()

# layer name, its folder, then the folders it may include from (besides its own): the include
# folders its targets are given by what they link. The layers below the platform's shared object
# first, then what links it: the two modules, the programs, the tests and the fuzz targets. No
# layer but the platform's own sees platform/src or terminal/: they are private to it.
set(vocabulary platform/include)
set(console tools/norvane-terminal)
set(layers
  "formats|platform/formats|"
  "core|platform/core|platform/formats,${vocabulary}"
  "plugin|platform/plugin|platform/core,${vocabulary}"
  "terminal|terminal|platform/plugin,platform/core,${vocabulary}"
  "platform|platform/src|platform/plugin,platform/core,platform/formats,${vocabulary}"
  "library|library|library/include,platform/formats,${vocabulary},@generated"
  "hook|setup|${vocabulary},@generated"
  # The technician's program: norvane.h for the exports' declared types (it loads the library).
  "program|NorvaneTest|NorvaneTest/resources,library/include,${vocabulary}"
  "panel|panel|${vocabulary}"
  # The console: the hook's header through the hook's target, the .reg text module it links.
  "console|tools|library/include,setup,platform/formats,${vocabulary},@generated"
  # The tests see the published folders of what they drive, their own support, and the sources
  # a test compiles in (the library's settings store, the hook); never the platform's own.
  "tests|tests|tests/support,tests/library,platform/plugin,platform/formats,${vocabulary},library/include,library,setup,NorvaneTest,panel,@generated"
  "fuzz|fuzz|${console},library,library/include,platform/formats,${vocabulary}"
)
# Headers written into the build tree at configure time, visible to the layers marked @generated.
set(generated norvane_exports.h NorvaneInstall_exports.h)

set(all_dirs "")
foreach(entry IN LISTS layers)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 1 dir)
  list(APPEND all_dirs ${dir})
endforeach()
list(APPEND all_dirs ${vocabulary} library/include NorvaneTest/resources ${console} tests/support)
list(LENGTH layers layer_count)

set(breaches "")
set(checked 0)
foreach(entry IN LISTS layers)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 layer)
  list(GET parts 1 dir)
  list(LENGTH parts n)
  set(allowed ${dir})
  set(allow_generated FALSE)
  if(n GREATER 2)
    list(GET parts 2 seen)
    string(REPLACE "," ";" seen "${seen}")
    foreach(s IN LISTS seen)
      if(s STREQUAL "@generated")
        set(allow_generated TRUE)
      elseif(NOT s STREQUAL "")
        list(APPEND allowed ${s})
      endif()
    endforeach()
  endif()
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.in)
  foreach(source IN LISTS sources)
    # A folder of another layer nested inside this one (library/include) belongs to that one.
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      if(header MATCHES "(^|/)\\.\\.(/|$)")
        list(APPEND breaches "${source}: [${layer}] includes \"${header}\": a path that climbs out of its folder")
        continue()
      endif()
      get_filename_component(here ${source} DIRECTORY)
      set(found "")
      foreach(d IN ITEMS ${here} ${allowed})
        if(EXISTS ${SOURCE_DIR}/${d}/${header})
          set(found ${d})
          break()
        endif()
      endforeach()
      if(found)
        continue()
      endif()
      if(allow_generated AND header IN_LIST generated)
        continue()
      endif()
      set(owner "")
      foreach(d IN LISTS all_dirs)
        if(EXISTS ${SOURCE_DIR}/${d}/${header})
          set(owner ${d})
          break()
        endif()
      endforeach()
      if(owner)
        list(APPEND breaches "${source}: [${layer}] includes \"${header}\" of ${owner}, which this layer may not see")
      else()
        list(APPEND breaches "${source}: [${layer}] includes \"${header}\", found in no folder this layer may see")
      endif()
    endforeach()
  endforeach()
endforeach()

if(breaches)
  list(LENGTH breaches count)
  string(REPLACE ";" "\n  " text "${breaches}")
  message(FATAL_ERROR "${count} include(s) break the layering (docs/architecture.md):\n  ${text}")
endif()
message(STATUS "layering: ${checked} files of ${layer_count} layers include only what their layer may see")
