# The tests of brimul.exe, cross-built with GoogleTest from Debian's sources
# (package googletest) and run by ctest under wine, which the windows preset
# names as the emulator. One wine server serves the whole run.
include(googletest_sources.cmake)
if(NOT BRIMUL_HAVE_GOOGLETEST)
  return()
endif()
include(GoogleTest)

add_library(brimul_windows_test_support STATIC shifted_bytes.cpp test_files.cpp windows_harness.cpp)
target_include_directories(brimul_windows_test_support PUBLIC .)
target_link_libraries(brimul_windows_test_support PUBLIC brimul_core gtest PRIVATE brimul_warnings)
target_compile_definitions(brimul_windows_test_support PRIVATE BRIMUL_BINARY_PATH="$<TARGET_FILE:brimul>")

set(wine_prefix ${CMAKE_BINARY_DIR}/wine)
add_test(NAME wine_start COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine_server start ${wine_prefix})
add_test(NAME wine_stop COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wine_server stop ${wine_prefix})
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

set(wine_environment WINEPREFIX=${wine_prefix} WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d)
foreach(name IN ITEMS progress_text_test copy_policy_test writes_into_test windows_wide_text_test windows_test windows_console_test)
  add_executable(${name} ${name}.cpp)
  # A designated initializer may leave members to their defaults; set on the
  # file, this comes after -Wextra.
  set_source_files_properties(${name}.cpp PROPERTIES COMPILE_OPTIONS -Wno-missing-field-initializers)
  target_link_libraries(${name} PRIVATE brimul_core brimul_windows_test_support gtest_main brimul_warnings)
  target_link_options(${name} PRIVATE -static)
  add_dependencies(${name} brimul)
  # The toolchain's wine, in the tests' prefix, both to list the cases and to run each.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "env;${wine_environment};${CMAKE_CROSSCOMPILING_EMULATOR}")
endforeach()
# A console of its own: wine makes one only on a terminal.
set_target_properties(windows_console_test PROPERTIES CROSSCOMPILING_EMULATOR
                      "${CMAKE_CURRENT_SOURCE_DIR}/run_on_terminal;env;${wine_environment};${CMAKE_CROSSCOMPILING_EMULATOR}")
# Listed when ctest starts, in the prefix that wine_start then keeps a server for.
foreach(name IN ITEMS progress_text_test copy_policy_test writes_into_test windows_wide_text_test windows_test)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endforeach()
# One console case at a time: each reads back its console's cells while the command draws.
gtest_discover_tests(windows_console_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                     PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300 RESOURCE_LOCK wine_console)

# What only a Linux shell can set up: standard output inherited from it, the
# modes wine gives new copies, and a FUSE file system of the Linux build's.
set(BRIMUL_LINUX_BUILD ${CMAKE_SOURCE_DIR}/build CACHE PATH "A Linux build of brimul, for its FUSE file system")
foreach(case IN ITEMS inherited modes one-inode read-only volumes)
  add_test(NAME windows_shell_${case} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows_shell_test ${case} $<TARGET_FILE:brimul>
                                              ${BRIMUL_LINUX_BUILD}/tests/file_systems/case_folding_fs)
  set_tests_properties(windows_shell_${case} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120 SKIP_RETURN_CODE 77
                       ENVIRONMENT "${wine_environment}")
endforeach()
