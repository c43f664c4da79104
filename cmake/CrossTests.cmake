# Tests of a cross build: GoogleTest built from its sources for the target, and every test program
# run through Wine in a prefix of its own inside the build tree.

set(CD_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${CD_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest defines GTest::gtest and GTest::gtest_main itself. Its own code is not ours to keep free of warnings.
foreach(target gtest gtest_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()

if(WIN32 AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(CD_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(CD_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  # A test must not change the user's Wine setup, and Wine's own chatter would bury the test output.
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CD_WINEPREFIX} WINEDEBUG=-all ${CD_WINE64})
  # The prefix is made once, before any test: several Wine processes starting on an empty prefix
  # would each try to create it.
  add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
  set_tests_properties(wine_prefix PROPERTIES TIMEOUT 120 FIXTURES_SETUP wine_prefix)
  set(CD_TEST_FIXTURES wine_prefix)
endif()
