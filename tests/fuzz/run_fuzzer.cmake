# Runs one fuzz target for SECONDS on its seeds (read only) and a folder of its own findings;
# fails when the target finds a crash, a leak or a broken property.
file(MAKE_DIRECTORY ${FOUND})
set(inputs ${FOUND})
if(EXISTS ${SEEDS})
  list(APPEND inputs ${SEEDS})
endif()
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
                        -max_len=4096 -artifact_prefix=${FOUND}- -print_final_stats=1 ${inputs}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the fuzzer stopped with status ${status}; the input is in ${FOUND}")
endif()
