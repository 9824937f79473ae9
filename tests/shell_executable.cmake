add_executable(shell_game_marker fixtures/shell_game_marker.cpp)
updater_warnings(shell_game_marker)
updater_add_tests(shell_executable_tests
  SOURCES shell_executable_test.cpp support/built_programs.cpp support/updater_run_fixture.cpp
    support/test_signer.cpp support/servers.cpp support/release_fixture.cpp
  LIBS builder crypto app platform test_digests LOCK instance_mutex)
target_compile_definitions(shell_executable_tests PRIVATE UPDATER_EXECUTABLE="$<TARGET_FILE:updater>"
  GAME_EXECUTABLE="$<TARGET_FILE:shell_game_marker>")
add_dependencies(shell_executable_tests updater shell_game_marker)

# Attacks with signed files put together, replayed and swapped, against the
# built updater and releases of its own release mode.
updater_add_tests(shell_trust_tests
  SOURCES shell_trust_test.cpp support/built_programs.cpp support/updater_run_fixture.cpp
    support/builder_release_env.cpp support/hex_xor.cpp support/crypto_openssl.cpp
    support/test_signer.cpp support/servers.cpp support/release_fixture.cpp
  LIBS builder crypto app platform test_digests LOCK instance_mutex)
target_compile_definitions(shell_trust_tests PRIVATE UPDATER_EXECUTABLE="$<TARGET_FILE:updater>"
  GAME_EXECUTABLE="$<TARGET_FILE:shell_game_marker>")
add_dependencies(shell_trust_tests updater shell_game_marker)

# updater.log of whole runs, message by message, against recorded sequences
# (read from beside the test program).
updater_add_tests(shell_log_sequence_tests
  SOURCES shell_log_sequence_test.cpp support/built_programs.cpp support/updater_run_fixture.cpp
    support/recorded_sequence.cpp
    support/test_signer.cpp support/servers.cpp support/release_fixture.cpp
  LIBS builder crypto app platform test_digests LOCK instance_mutex)
target_compile_definitions(shell_log_sequence_tests PRIVATE UPDATER_EXECUTABLE="$<TARGET_FILE:updater>"
  GAME_EXECUTABLE="$<TARGET_FILE:shell_game_marker>")
add_dependencies(shell_log_sequence_tests updater shell_game_marker)
file(GLOB updater_log_fixtures CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/updater_log/*.txt)
foreach(fixture IN LISTS updater_log_fixtures)
  get_filename_component(fixture_name ${fixture} NAME)
  configure_file(${fixture} ${CMAKE_CURRENT_BINARY_DIR}/fixtures/updater_log/${fixture_name} COPYONLY)
endforeach()

# Release mode with standard error on a pty and on a pipe (POSIX).
if(NOT WIN32)
  updater_add_tests(shell_release_terminal_tests
    SOURCES shell_release_terminal_test.cpp support/builder_release_env.cpp support/built_programs.cpp
      support/hex_xor.cpp support/crypto_openssl.cpp
    LIBS builder crypto app platform)
  target_compile_definitions(shell_release_terminal_tests PRIVATE UPDATER_EXECUTABLE="$<TARGET_FILE:updater>")
  add_dependencies(shell_release_terminal_tests updater)
endif()
