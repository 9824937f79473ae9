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
if(TARGET engine_install_bench AND TARGET updater)
  target_compile_definitions(engine_install_bench PRIVATE UPDATER_EXECUTABLE="$<TARGET_FILE:updater>")
  add_dependencies(engine_install_bench updater)
endif()
