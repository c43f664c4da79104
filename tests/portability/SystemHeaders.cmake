# Fails when a source file outside the platform layers includes a POSIX or a Windows system
# header, so that everything else builds unchanged for Linux and for Windows.
#   cmake -DROOT=<source tree> -P SystemHeaders.cmake
#
# Platform layers are the files named for their platform at the end: *Posix.cpp, *Win32.cpp,
# *Win32.h (SerialDevicePosix.cpp, TextWin32.h). Linux-only folders need no such care: the
# simulator, the MQTT service, the tests (ptys, forks, file modes), the benchmarks and the fuzz
# harnesses.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P SystemHeaders.cmake")
endif()

set(linux_only_folders sim daemon bench fuzz tests)

set(posix_headers
  "unistd\\.h" "termios\\.h" "fcntl\\.h" "poll\\.h" "pwd\\.h" "grp\\.h" "dlfcn\\.h" "pty\\.h"
  "spawn\\.h" "dirent\\.h" "libgen\\.h" "pthread\\.h" "netdb\\.h" "sys/[a-z_]+\\.h"
  "linux/[a-z_0-9]+\\.h" "netinet/[a-z_]+\\.h" "arpa/[a-z_]+\\.h")
set(windows_headers
  "windows\\.h" "winsock2\\.h" "ws2tcpip\\.h" "bcrypt\\.h" "winreg\\.h" "shlobj\\.h" "io\\.h")
list(JOIN posix_headers "|" posix)
list(JOIN windows_headers "|" windows)
set(include_line "^[ \t]*#[ \t]*include[ \t]*<(${posix}|${windows})>")

# The folders with sources, build trees and dot folders aside.
file(GLOB tops RELATIVE ${ROOT} ${ROOT}/*)
set(sources)
foreach(top IN LISTS tops)
  if(NOT IS_DIRECTORY ${ROOT}/${top} OR top IN_LIST linux_only_folders OR top STREQUAL "build"
     OR top MATCHES "^\\.")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.h
    ${ROOT}/${top}/*.hpp)
  list(APPEND sources ${found})
endforeach()
set(offences)
foreach(source IN LISTS sources)
  get_filename_component(name "${source}" NAME_WE)
  if(name MATCHES "(Posix|Win32)$")
    continue()
  endif()
  file(STRINGS ${ROOT}/${source} lines REGEX "${include_line}")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    list(APPEND offences "${source}: ${line}")
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "System headers outside the platform layers (move the calls into a "
    "*Posix.cpp / *Win32.cpp file):\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} source files checked: no system header outside the platform layers")
