# Decoding one bzip2 stream of a plain archive sequentially and on all cores,
# against a bzip2 -d process over the same stream in the same run.
if(NOT WIN32)
  add_executable(archive_bunzip_bench archive_bunzip_bench.cpp)
  target_include_directories(archive_bunzip_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(archive_bunzip_bench PRIVATE archive)
  updater_warnings(archive_bunzip_bench)
endif()
