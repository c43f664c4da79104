# The desktop tool's settings names live in core/settings/IniKeys.h: no call of the settings
# file's readers and writers names a section or key as a literal of its own.
# Usage: cmake -DROOT=<source tree> -P IniKeys.cmake
set(found "")
foreach(folder app settings board_settings status_rf panels help core)
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.h")
  foreach(source ${sources})
    file(STRINGS "${source}" lines
      REGEX "(Read|Write)(Integer|String)\\([ ]*\"|DeleteKey\\([ ]*\"")
    foreach(line ${lines})
      file(RELATIVE_PATH name "${ROOT}" "${source}")
      string(STRIP "${line}" line)
      string(APPEND found "${name}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "settings names outside core/settings/IniKeys.h:\n${found}")
endif()
