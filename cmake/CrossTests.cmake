# Tests of a cross build: GoogleTest built from its sources for the target, and every test program
# run through Wine in a prefix of its own inside the build tree.

set(CD_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${CD_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest defines GTest::gtest and GTest::gtest_main itself. Its own code is not ours to keep
# free of warnings.
foreach(target gtest gtest_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()

if(WIN32)
  find_program(CD_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(CD_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  # The links the tests' ptys are reached through, each mapped to a COM port of the session.
  set(CD_WINE_PORTS ${CMAKE_BINARY_DIR}/wine-ports)
  # A test must not change the user's Wine setup, and Wine's own chatter would bury the test output.
  # The GUI test programs run on the offscreen platform, with the host's DejaVu fonts (it draws
  # every glyph as a box without a font folder). Wine hands on no QT_ variable: WINEQT_ arrives as
  # QT_.
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CD_WINEPREFIX} WINEDEBUG=-all
    WINEQT_QPA_PLATFORM=offscreen "WINEQT_QPA_FONTDIR=Z:\\usr\\share\\fonts\\truetype\\dejavu"
    ${CD_WINE64})
  set(CD_WINE_ENVIRONMENT WINEPREFIX=${CD_WINEPREFIX} WINEDEBUG=-all CD_WINE=${CD_WINE64}
    CD_WINE_PORTS=${CD_WINE_PORTS})
  # One Wine session for every test: made before the first (several Wine programs starting on an
  # empty prefix would each try to create it), ended after the last.
  set(cd_session ${PROJECT_SOURCE_DIR}/tests/wine/wine-session.sh)
  add_test(NAME wine_session_start
    COMMAND ${cd_session} start ${CD_WINE64} ${CD_WINEPREFIX} ${CD_WINE_PORTS})
  add_test(NAME wine_session_stop
    COMMAND ${cd_session} stop ${CD_WINE64} ${CD_WINEPREFIX} ${CD_WINE_PORTS})
  set_tests_properties(wine_session_start PROPERTIES TIMEOUT 120 LABELS wine
    FIXTURES_SETUP wine_session)
  set_tests_properties(wine_session_stop PROPERTIES TIMEOUT 30 LABELS wine
    FIXTURES_CLEANUP wine_session)
  set(CD_TEST_FIXTURES wine_session)

  # Tests that drive the Windows programs from the Linux side of a pty are Linux programs: they
  # come from a Linux build of the same sources.
  set(CD_HOST_BIN_DIR ${PROJECT_SOURCE_DIR}/build/dev/bin CACHE PATH
    "bin folder of a Linux build of this tree, for the tests that drive the Windows programs")
endif()
