# A second configure of a build folder, with nothing changed, writes none of
# the project's own files anew: a rewritten file is newer than what was built
# from it, so each start of the demonstration (which configures, then builds)
# would compile and link again. CMake's and CTest's bookkeeping is left aside.
#   cmake -DSOURCE_DIR=<source> -DWORK=<scratch folder> -P configure_again.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")

function(configure)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK}" -G Ninja
                  RESULT_VARIABLE failed OUTPUT_QUIET)
  if(failed)
    message(FATAL_ERROR "configuring ${SOURCE_DIR} into ${WORK} failed")
  endif()
endfunction()

# "<modification time> <path>" of every file in the folder, one a line.
function(file_times out)
  execute_process(COMMAND find "${WORK}" -type f -printf "%T@ %P\\n" OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" lines "${listing}")
  list(SORT lines)
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

configure()
file_times(first)
configure()
file_times(second)

set(rewritten "")
foreach(line IN LISTS second)
  if(line STREQUAL "" OR line IN_LIST first)
    continue()
  endif()
  string(REGEX REPLACE "^[^ ]+ " "" path "${line}")
  if(NOT path MATCHES "^(CMakeCache\\.txt|CMakeFiles/.*|build\\.ninja|compile_commands\\.json|.*_include\\.cmake)$")
    list(APPEND rewritten "${path}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(rewritten)
  list(JOIN rewritten "\n  " listed)
  message(FATAL_ERROR "a second configure with nothing changed wrote anew:\n  ${listed}")
endif()
