# Release builder against "tar -c | bzip2 -9" over the same tree, in the same run.
if(NOT WIN32)
  add_executable(release_bench release_bench.cpp)
  target_link_libraries(release_bench PRIVATE builder)
  updater_warnings(release_bench)
endif()
