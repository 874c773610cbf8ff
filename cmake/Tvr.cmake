# Helpers shared by every deliverable's CMakeLists.

# A shared library that the system loads by name: the file is <name>.so
# (no "lib" prefix) so that LoadLibrary("<name>.dll") finds it.
function(tvr_module name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# A GoogleTest executable registered with CTest. Extra arguments are sources;
# link libraries with target_link_libraries afterwards.
function(tvr_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "TVR_INSTALL_DIR=${CMAKE_BINARY_DIR}")
endfunction()
