# Installing a release of many packets from nginx on loopback with the update
# engine, against a curl | bzip2 -d | dd pipeline on the same archives, with
# the engine's time split into its parts; run under scripts/test-servers.py.
if(NOT WIN32)
  add_executable(engine_install_bench engine_install_bench.cpp
    ../tests/support/release_fixture.cpp ../tests/support/test_signer.cpp
    ../tests/support/temp_dir.cpp ../tests/support/file_text.cpp ../tests/support/digests.cpp)
  target_include_directories(engine_install_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(engine_install_bench PRIVATE engine builder crypto net app)
  updater_warnings(engine_install_bench)
endif()
# A check run of the updater executable over an up-to-date installation
# against one openssl dgst process over the same files; run under
# scripts/test-servers.py.
if(NOT WIN32)
  add_executable(check_bench check_bench.cpp ../tests/support/test_signer.cpp ../tests/support/file_text.cpp
    ../tests/support/hex_xor.cpp)
  target_include_directories(check_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(check_bench PRIVATE engine crypto app)
  target_compile_definitions(check_bench PRIVATE UPDATER_EXECUTABLE="$<TARGET_FILE:updater>")
  add_dependencies(check_bench updater)
  updater_warnings(check_bench)
endif()
# Peak resident memory of the updater executable installing one large patch
# (update run and install mode) against the stored packet, its plain size
# and 16 MiB; run under scripts/test-servers.py.
if(NOT WIN32)
  add_executable(install_memory_bench install_memory_bench.cpp
    ../tests/support/release_fixture.cpp ../tests/support/test_signer.cpp
    ../tests/support/file_text.cpp ../tests/support/digests.cpp)
  target_include_directories(install_memory_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(install_memory_bench PRIVATE engine builder crypto app)
  target_compile_definitions(install_memory_bench PRIVATE UPDATER_EXECUTABLE="$<TARGET_FILE:updater>")
  add_dependencies(install_memory_bench updater)
  updater_warnings(install_memory_bench)
endif()
if(TARGET engine_install_bench AND TARGET updater)
  target_compile_definitions(engine_install_bench PRIVATE UPDATER_EXECUTABLE="$<TARGET_FILE:updater>")
  add_dependencies(engine_install_bench updater)
endif()
# Peak memory of one large packet installed from the stored archive in memory
# and from its file, against the install's 64 MiB bound.
add_executable(engine_install_bench_memory engine_install_bench_memory.cpp
  ../tests/support/temp_dir.cpp ../tests/support/file_text.cpp ../tests/support/digests.cpp)
target_include_directories(engine_install_bench_memory PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(engine_install_bench_memory PRIVATE engine builder crypto app)
updater_warnings(engine_install_bench_memory)
# A packet download cut at 90 % and resumed into its part file through the
# engine's HTTP transport; run under scripts/test-servers.py.
add_executable(engine_resume_bench engine_resume_bench.cpp)
target_include_directories(engine_resume_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(engine_resume_bench PRIVATE engine crypto net)
updater_warnings(engine_resume_bench)
# One update run of the updater executable installing a 256 MiB packet from
# nginx on loopback against curl and bzip2 -d of the same stream, both as
# whole processes; run under scripts/test-servers.py.
if(NOT WIN32)
  add_executable(engine_update_vs_curl_bench engine_update_vs_curl_bench.cpp
    ../tests/support/release_fixture.cpp ../tests/support/test_signer.cpp
    ../tests/support/file_text.cpp ../tests/support/digests.cpp)
  target_include_directories(engine_update_vs_curl_bench PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(engine_update_vs_curl_bench PRIVATE engine builder crypto app)
  target_compile_definitions(engine_update_vs_curl_bench PRIVATE UPDATER_EXECUTABLE="$<TARGET_FILE:updater>")
  add_dependencies(engine_update_vs_curl_bench updater)
  updater_warnings(engine_update_vs_curl_bench)
endif()
