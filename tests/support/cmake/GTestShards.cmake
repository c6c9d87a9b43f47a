# Runs a GoogleTest program under ctest as a few shards (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX)
# instead of one process per test: every process loads the program's hundred-odd shared libraries,
# which cost more than most tests. Each shard prints its tests' results; a failing shard's output
# names the failed tests, and tools/test-summary.py counts the tests of the whole run.
#
#   quellar_add_gtest_shards(<target> [PROPERTIES <ctest properties>...])
#
# After each link the program lists its tests (ListGTests.cmake) and the shard count follows from
# the count: QUELLAR_TESTS_PER_SHARD tests a shard, at least one. Every shard runs under the test
# guard (QUELLAR_TEST_GUARD) and ends within QUELLAR_SHARD_TIMEOUT seconds unless its PROPERTIES
# give a TIMEOUT of their own.
set(QUELLAR_TESTS_PER_SHARD 40 CACHE STRING "GoogleTest tests run by one ctest process")
set(QUELLAR_SHARD_TIMEOUT 1500 CACHE STRING "Seconds a GoogleTest shard may take before ctest ends it")
set(QUELLAR_GTEST_SHARDS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(quellar_add_gtest_shards target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
  set(count_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_count.cmake)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_shards.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DOUTPUT=${count_file}
      -P ${QUELLAR_GTEST_SHARDS_DIR}/ListGTests.cmake
    BYPRODUCTS ${count_file}
    VERBATIM)
  # Properties as ctest reads them back: each value bracket-quoted, so lists and spaces survive.
  set(properties " TIMEOUT ${QUELLAR_SHARD_TIMEOUT}")
  foreach(item IN LISTS arg_PROPERTIES)
    string(APPEND properties " [==[${item}]==]")
  endforeach()
  file(GENERATE OUTPUT ${ctest_file} CONTENT
"if(EXISTS [==[${count_file}]==])
  include([==[${count_file}]==])
  math(EXPR shards \"(\${gtest_count} + ${QUELLAR_TESTS_PER_SHARD} - 1) / ${QUELLAR_TESTS_PER_SHARD}\")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last \"\${shards} - 1\")
  foreach(index RANGE \${last})
    math(EXPR number \"\${index} + 1\")
    set(name \"${target}-\${number}of\${shards}\")
    add_test(\"\${name}\" [==[${QUELLAR_TEST_GUARD}]==] [==[$<TARGET_FILE:${target}>]==])
    set_tests_properties(\"\${name}\" PROPERTIES
      ENVIRONMENT \"GTEST_TOTAL_SHARDS=\${shards};GTEST_SHARD_INDEX=\${index}\"${properties})
  endforeach()
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
endfunction()
