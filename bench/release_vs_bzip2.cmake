# A first release against "tar -c | bzip2 -9" of the same tree, both as whole
# processes in the same run.
if(NOT WIN32)
  add_executable(release_vs_bzip2_bench release_vs_bzip2_bench.cpp)
  target_link_libraries(release_vs_bzip2_bench PRIVATE builder)
  updater_warnings(release_vs_bzip2_bench)
endif()
