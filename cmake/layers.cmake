# The layer table (cmake/layers.txt) as CMake variables, and each folder's include root.
#
# ZELKO_LAYERS                    the folders, from the ground up
# ZELKO_LAYER_<folder>_DEPS       the folders directly below it
# ZELKO_LAYER_<folder>_USES       every folder it may use: its DEPS and all they use
# ZELKO_LAYER_<folder>_READS      single headers of folders above that it may read
#
# A folder's include root (build/include/<folder>/) holds links to just the src/ folders (and
# headers) it may use, so `#include "aws/x.hpp"` keeps its spelling everywhere and an include
# from a folder above fails to compile instead of waiting for the include check.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/layers.txt)
endif()
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/layers.txt zelko_layer_lines REGEX "^[a-z]")
set(ZELKO_LAYERS "")
foreach(line ${zelko_layer_lines})
  string(REGEX REPLACE "[ \t]+" ";" words "${line}")
  list(POP_FRONT words folder)
  set(deps "")
  set(reads "")
  set(uses "")
  foreach(word ${words})
    if(word MATCHES "/")
      list(APPEND reads ${word})
    else()
      if(NOT word IN_LIST ZELKO_LAYERS)
        message(FATAL_ERROR "cmake/layers.txt: ${folder} uses ${word}, which is not listed before it")
      endif()
      list(APPEND deps ${word})
      list(APPEND uses ${word} ${ZELKO_LAYER_${word}_USES})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES uses)
  set(ZELKO_LAYER_${folder}_DEPS "${deps}")
  set(ZELKO_LAYER_${folder}_USES "${uses}")
  set(ZELKO_LAYER_${folder}_READS "${reads}")
  list(APPEND ZELKO_LAYERS ${folder})
endforeach()

# Makes (or brings up to date) the include root of `folder` under `root_base`, with links into
# `src`, and sets `out` to its path. Only links are ever removed: the root never holds anything
# else, and a link is removed without following it.
function(zelko_layer_include_root folder src root_base out)
  set(root ${root_base}/${folder})
  set(wanted "")
  foreach(d ${folder} ${ZELKO_LAYER_${folder}_USES})
    list(APPEND wanted ${d})
  endforeach()
  foreach(h ${ZELKO_LAYER_${folder}_READS})
    if(NOT EXISTS ${src}/${h})
      message(FATAL_ERROR "cmake/layers.txt lets ${folder}/ read ${h}, which src/ does not have: "
                          "take it out of the table, or name the header it became")
    endif()
    list(APPEND wanted ${h})
  endforeach()
  file(MAKE_DIRECTORY ${root})
  # Links a table no longer names go first.
  file(GLOB_RECURSE present LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  file(GLOB present_top LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
  foreach(entry ${present_top} ${present})
    if(IS_SYMLINK ${root}/${entry} AND NOT entry IN_LIST wanted)
      file(REMOVE ${root}/${entry})
    endif()
  endforeach()
  foreach(entry ${wanted})
    get_filename_component(dir ${root}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    if(IS_SYMLINK ${root}/${entry})
      file(READ_SYMLINK ${root}/${entry} target)
      if(target STREQUAL "${src}/${entry}")
        continue()
      endif()
      file(REMOVE ${root}/${entry})
    endif()
    file(CREATE_LINK ${src}/${entry} ${root}/${entry} SYMBOLIC)
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()
