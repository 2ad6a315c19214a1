# Runs the short ARM benchmarks of each executable once. BENCHES and
# EMULATOR are lists with "|" between their items.
string(REPLACE "|" ";" benches "${BENCHES}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
foreach(bench IN LISTS benches)
  execute_process(
    COMMAND ${emulator} ${bench} --benchmark_filter=BM_Arm.*_small --benchmark_min_time=0.05
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${bench} failed: ${result}")
  endif()
endforeach()
