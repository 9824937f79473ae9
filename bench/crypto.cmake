# Digest throughput against the openssl command line, measured in the same run.
if(NOT WIN32)
  add_executable(digest_bench digest_bench.cpp)
  target_link_libraries(digest_bench PRIVATE crypto)
  updater_warnings(digest_bench)
endif()
