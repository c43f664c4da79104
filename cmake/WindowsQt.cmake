# The Qt the Windows programs link: Debian's qt6-base cross-built by scripts/windows-qt into the
# user's cache, once per machine. Its moc, rcc and uic are the host Qt's.
set(CD_WINDOWS_QT "" CACHE PATH "Prefix of Qt for Windows (scripts/windows-qt prints it)")
if(NOT CD_WINDOWS_QT)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/windows-qt --query
    OUTPUT_VARIABLE cd_qt_prefix ERROR_VARIABLE cd_qt_error RESULT_VARIABLE cd_qt_result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT cd_qt_result EQUAL 0)
    message(FATAL_ERROR "${cd_qt_error}The desktop tool for Windows needs Qt for Windows: "
      "scripts/windows-qt builds it once (about 25 CPU-minutes), or -DCD_BUILD_GUI=OFF.")
  endif()
  string(REGEX REPLACE ".*\n" "" cd_qt_prefix "${cd_qt_prefix}")
  set(CD_WINDOWS_QT ${cd_qt_prefix} CACHE PATH
    "Prefix of Qt for Windows (scripts/windows-qt prints it)" FORCE)
endif()
if(NOT EXISTS ${CD_WINDOWS_QT}/lib/cmake/Qt6/Qt6Config.cmake)
  message(FATAL_ERROR "${CD_WINDOWS_QT} holds no Qt 6 (CD_WINDOWS_QT); scripts/windows-qt builds one")
endif()
# Found only inside the roots the toolchain searches for packages.
list(APPEND CMAKE_FIND_ROOT_PATH ${CD_WINDOWS_QT})
list(APPEND CMAKE_PREFIX_PATH ${CD_WINDOWS_QT})
set(QT_HOST_PATH /usr CACHE PATH "Host Qt whose tools the cross build runs")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "CMake files of the host Qt")

# A static Qt links only the windows platform into a program; the GUI tests and the headless
# checks of the tool run on offscreen.
function(cd_windows_qt_plugins)
  foreach(target ${ARGN})
    qt_import_plugins(${target} INCLUDE Qt6::QOffscreenIntegrationPlugin)
  endforeach()
endfunction()
