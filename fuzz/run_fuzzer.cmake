# A short bounded run of one libFuzzer target, for CTest:
#   cmake -DFUZZER=<exe> -DSEEDS=<folder> -DSECONDS=<n> -DARTIFACTS=<folder>
#         -P run_fuzzer.cmake
# The seeds are copied into a fresh temporary corpus folder, which the run
# may grow and which is removed afterwards. A crash, a failed check, a leak,
# an input slower than 5 seconds or more than 2 GiB of memory stop the run
# with a status other than 0; the input that did it is kept in ARTIFACTS and
# the script fails.
foreach(var FUZZER SEEDS SECONDS ARTIFACTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_fuzzer.cmake: ${var} is not set")
  endif()
endforeach()

if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(temp "$ENV{TMPDIR}")
else()
  set(temp "/tmp")
endif()
string(RANDOM LENGTH 12 suffix)
get_filename_component(name "${FUZZER}" NAME)
set(corpus "${temp}/${name}-corpus-${suffix}")
file(MAKE_DIRECTORY "${corpus}" "${ARTIFACTS}")
file(GLOB seeds "${SEEDS}/*")
if(NOT seeds)
  message(FATAL_ERROR "run_fuzzer.cmake: no seeds in ${SEEDS}")
endif()
file(COPY ${seeds} DESTINATION "${corpus}")

execute_process(
  COMMAND "${FUZZER}" -max_total_time=${SECONDS} -timeout=5 -rss_limit_mb=2048
          -print_final_stats=1 "-artifact_prefix=${ARTIFACTS}/" "${corpus}"
  RESULT_VARIABLE status)
file(REMOVE_RECURSE "${corpus}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${name} failed (${status}); the input that did it is in ${ARTIFACTS}")
endif()
