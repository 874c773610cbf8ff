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

# A GoogleTest executable registered with CTest. Extra arguments are sources,
# then optionally LABELS and the labels of its cases, and INSTALL_DIR, the
# install the cases run from (default: the build directory); link libraries
# with target_link_libraries afterwards. Tests that run threads or several
# processes carry the label "tsan": the ThreadSanitizer build (target
# tsan_tests) builds and runs only those.
function(tvr_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INSTALL_DIR" "LABELS")
  if(NOT arg_INSTALL_DIR)
    set(arg_INSTALL_DIR ${CMAKE_BINARY_DIR})
  endif()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  if(NOT TVR_TEST_DEBUG_INFO)
    target_compile_options(${name} PRIVATE -g0)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "TVR_INSTALL_DIR=${arg_INSTALL_DIR}")
  if(arg_LABELS)
    # Labels are set once the cases are known (gtest_discover_tests cannot
    # pass a list as one property value): a script CTest runs after the
    # discovered cases, over their list.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script} "foreach(test IN LISTS ${name}_TESTS)\n"
                         "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${arg_LABELS}\")\n"
                         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
  if("tsan" IN_LIST arg_LABELS)
    set_property(GLOBAL APPEND PROPERTY TVR_TSAN_TESTS ${name})
  endif()
endfunction()

# The target that builds every test labelled "tsan" (with what they need),
# made once every directory has declared its tests.
function(tvr_tsan_tests_target)
  get_property(tests GLOBAL PROPERTY TVR_TSAN_TESTS)
  add_custom_target(tsan_tests)
  if(tests)
    add_dependencies(tsan_tests ${tests})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tvr_tsan_tests_target)
