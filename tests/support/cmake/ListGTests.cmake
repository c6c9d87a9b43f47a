# Counts the tests a GoogleTest program runs, as it lists them, into OUTPUT: set(gtest_count N).
# Disabled tests run in no shard and count for none.
execute_process(COMMAND ${PROGRAM} --gtest_list_tests "--gtest_filter=-*DISABLED_*"
  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}")
endif()
# A test is a line indented by two spaces under its suite's line.
string(REGEX MATCHALL "\n  [^ \n]" tests "\n${listing}")
list(LENGTH tests count)
file(WRITE ${OUTPUT} "set(gtest_count ${count})\n")
