# Packs every file of the skin folder into the archive, at build time: the folder holds the
# committed files and the pictures the generator drew, whose names only the generator knows.
#   cmake -DFOLDER=... -DARCHIVE=... -P PackDemoSkin.cmake
file(GLOB names RELATIVE ${FOLDER} ${FOLDER}/*)
list(SORT names)
file(REMOVE ${ARCHIVE})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ARCHIVE} --format=zip ${names}
  WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "cannot pack ${ARCHIVE}")
endif()
