# Fails when a folder of the core includes one above it, so that each folder's library links only
# those below it and a cycle cannot hide inside one library.
#   cmake -DROOT=<source tree> -P Layers.cmake
#
# The folders from the bottom up. A folder may include its own files and those of folders before
# it in this list; a new folder needs its place here.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P Layers.cmake")
endif()

set(layers platform text port protocol bus settings password site)

file(GLOB folders RELATIVE ${ROOT}/core ${ROOT}/core/*)
set(offences)
set(count 0)
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${ROOT}/core/${folder})
    continue()
  endif()
  list(FIND layers ${folder} rank)
  if(rank EQUAL -1)
    list(APPEND offences "core/${folder}: not in the list of layers in Layers.cmake")
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/core/${folder}/*.cpp
    ${ROOT}/core/${folder}/*.h ${ROOT}/core/${folder}/*.hpp)
  foreach(source IN LISTS sources)
    math(EXPR count "${count} + 1")
    file(STRINGS ${ROOT}/${source} lines
      REGEX "^[ \t]*#[ \t]*include[ \t]*\"(core/|\\.\\./)[a-z_]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"(core/|\\.\\./)([a-z_]+)/.*$" "\\2" included "${line}")
      list(FIND layers ${included} included_rank)
      if(included_rank GREATER rank OR included_rank EQUAL -1)
        string(STRIP "${line}" line)
        list(APPEND offences "${source}: ${line} (${folder} is below ${included})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "Core folders that include one above them (move the shared part down, "
    "or the includer up):\n  ${text}")
endif()
message(STATUS "${count} core files checked: each includes only its own folder and those below")
