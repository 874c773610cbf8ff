# Helpers shared by every deliverable's CMakeLists.

# A shared library that the system loads by name: the file is <name>.so
# (no "lib" prefix) so that LoadLibrary("<name>.dll") finds it.
function(tvr_module name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# Debug information for test sources costs about 40% of their compile time,
# which is most of a build; CI turns it off (the code under test keeps it).
option(TVR_TEST_DEBUG_INFO "Compile test sources with the build type's debug information" ON)

# A GoogleTest executable registered with CTest. Extra arguments are sources;
# link libraries with target_link_libraries afterwards.
function(tvr_test name)
  add_executable(${name} ${ARGN})
  if(NOT TVR_TEST_DEBUG_INFO)
    target_compile_options(${name} PRIVATE -g0)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "TVR_INSTALL_DIR=${CMAKE_BINARY_DIR}")
endfunction()
