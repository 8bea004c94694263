# The fuzz targets, included by the project with ZALKE_FUZZ (fuzz/fuzz.sh, or the fuzz preset): each
# over the same game, machine and headless backend as zalke-sim, linked with libFuzzer.
foreach(target score_file_fuzz script_fuzz tape_fuzz replay_fuzz inflate_fuzz)
  add_executable(${target} fuzz/${target}.cpp)
  target_link_libraries(${target} PRIVATE zalke_game zalke_machine zalke_headless)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,${ZALKE_FUZZ_SANITIZERS})
endforeach()
