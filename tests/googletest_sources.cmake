# GoogleTest built from Debian's sources (package googletest), for a build
# whose architecture may have no libgtest-dev of its own. Sets
# BRIMUL_HAVE_GOOGLETEST; its GTest::gtest and GTest::gtest_main come with it.
set(BRIMUL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(BRIMUL_HAVE_GOOGLETEST OFF)
if(NOT EXISTS ${BRIMUL_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(WARNING "GoogleTest's sources not found in ${BRIMUL_GOOGLETEST_SOURCE} (Debian: googletest): the tests are not built")
  return()
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${BRIMUL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its warnings are not ours to mend (g++ 12 sees a false -Wrestrict in it).
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)
set(BRIMUL_HAVE_GOOGLETEST ON)
