# Transfer throughput and per-request cost against curl --http1.0 on the same
# files; run under scripts/test-servers.py.
add_executable(net_transfer_bench net_transfer_bench.cpp)
target_link_libraries(net_transfer_bench PRIVATE net)
updater_warnings(net_transfer_bench)
