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
# Optimising the test sources themselves buys little (the code under test
# is compiled apart, with the build type's flags) and costs compile time;
# CI compiles them at -O0.
option(TVR_TEST_OPTIMIZE "Compile test sources with the build type's optimisation" ON)

# The compile options of every test source; the precompiled GoogleTest
# header is built with the same, so that each test can use it.
function(tvr_test_compile_options target)
  if(NOT TVR_TEST_DEBUG_INFO)
    target_compile_options(${target} PRIVATE -g0)
  endif()
  if(NOT TVR_TEST_OPTIMIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# GoogleTest and GoogleMock are parsed once, into a precompiled header that
# every test executable reuses. The header is built in an executable of its
# own, as the tests are, so that its flags (position-independent executable
# code among them) are theirs.
function(tvr_test_pch_target)
  set(source ${CMAKE_BINARY_DIR}/tvr_test_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
  add_executable(tvr_test_pch EXCLUDE_FROM_ALL ${source})
  tvr_test_compile_options(tvr_test_pch)
  target_link_libraries(tvr_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(tvr_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  if(TVR_CCACHE_PCH_SUM)
    # The header's checksum for the compiler cache (see CMakeLists.txt),
    # written before any test source is compiled: the tests depend on
    # this target.
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/tvr_test_pch.dir)
    add_custom_command(TARGET tvr_test_pch POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DCOMMANDS=${CMAKE_BINARY_DIR}/compile_commands.json
              -DSOURCE=${dir}/cmake_pch.hxx.cxx -DSUM=${dir}/cmake_pch.hxx.pch.sum
              -DROOTS=${CMAKE_SOURCE_DIR}\;${CMAKE_BINARY_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/PchChecksum.cmake
      VERBATIM)
  endif()
endfunction()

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
  tvr_test_compile_options(${name})
  if(NOT TARGET tvr_test_pch)
    tvr_test_pch_target()
  endif()
  target_precompile_headers(${name} REUSE_FROM tvr_test_pch)
  add_dependencies(${name} tvr_test_pch)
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

# A Python unittest file that speaks to the programs in bin/ (its first
# argument), registered as one CTest test per case, "<name>.<Class>.<case>",
# so that its cases run side by side with the rest. The file is read at
# configure time for its classes and cases; editing it configures again.
function(tvr_py_test name script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT" "")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  file(STRINGS ${script} lines REGEX "^class [A-Za-z_0-9]+\\(|^    def test_[A-Za-z_0-9]+\\(")
  set(class "")
  set(count 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^class ([A-Za-z_0-9]+)\\(")
      set(class ${CMAKE_MATCH_1})
    elseif(line MATCHES "^    def (test_[A-Za-z_0-9]+)\\(" AND class)
      set(test ${name}.${class}.${CMAKE_MATCH_1})
      add_test(NAME ${test} COMMAND python3 ${script} ${CMAKE_BINARY_DIR}/bin ${class}.${CMAKE_MATCH_1})
      if(arg_TIMEOUT)
        set_tests_properties(${test} PROPERTIES TIMEOUT ${arg_TIMEOUT})
      endif()
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "${script}: no unittest cases found")
  endif()
endfunction()

# The target "device": what the device runs (its programs, libraries,
# modules and tools, with the files they generate), without the tests,
# test helpers, fuzz targets and benchmarks. tools/run-device builds it.
# Every target of the tree outside tests/, fuzz/, testbench/, bench/ and
# docs/ directories that the default build makes is part of it, but for
# test helpers (*_testing) and fuzz targets (*_fuzz); what they link comes
# with them.
function(tvr_device_targets dir out)
  set(found "")
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${sub})
    if(rel MATCHES "(^|/)(tests|fuzz|testbench|bench|docs)(/|$)")
      continue()
    endif()
    tvr_device_targets(${sub} sub_found)
    list(APPEND found ${sub_found})
  endforeach()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(type STREQUAL "INTERFACE_LIBRARY" OR excluded OR target MATCHES "^(device|tsan_tests)$|_testing$|_fuzz(_seeds)?$")
      continue()
    endif()
    list(APPEND found ${target})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
function(tvr_device_target)
  tvr_device_targets(${CMAKE_SOURCE_DIR} targets)
  add_custom_target(device)
  add_dependencies(device ${targets})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tvr_device_target)
