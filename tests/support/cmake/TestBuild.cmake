# How the test programs under tests/ are built. Test code runs once per test run, so it is built
# for a quick build; the product libraries it links keep their own flags (-O2 -g).
# - Unity batches of 8 sources: a test source includes far more headers than it has lines of its
#   own, and a batch parses them once. Each test file keeps its helpers in a named namespace of
#   its own or gives them unique names, as the files of a batch share one translation unit.
# - -O1 and line tables only (-g1): enough for a backtrace with file and line.
# - lld with uncompressed debug sections (QUELLAR_TEST_LINK_OPTIONS, as the fuzz replays link).
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
add_compile_options($<$<CONFIG:RelWithDebInfo,Release>:-O1> $<$<CONFIG:RelWithDebInfo>:-g1>)
# A batch includes its test files as if they were headers, so g++ takes a fixture in a file's
# anonymous namespace for a header's type that a test class derives from.
add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
add_link_options(${QUELLAR_TEST_LINK_OPTIONS})
