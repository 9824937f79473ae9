if(TARGET updater)
  add_executable(shell_game_marker fixtures/shell_game_marker.cpp)
  updater_warnings(shell_game_marker)
  updater_add_tests(shell_executable_tests
    SOURCES shell_executable_test.cpp support/test_signer.cpp support/servers.cpp support/release_fixture.cpp
    LIBS builder crypto app platform test_digests LOCK instance_mutex)
  target_compile_definitions(shell_executable_tests PRIVATE UPDATER_EXECUTABLE="$<TARGET_FILE:updater>"
    GAME_EXECUTABLE="$<TARGET_FILE:shell_game_marker>")
  add_dependencies(shell_executable_tests updater shell_game_marker)
endif()

# Release mode with standard error on a pty and on a pipe (POSIX).
if(TARGET updater AND NOT WIN32)
  updater_add_tests(shell_release_terminal_tests
    SOURCES shell_release_terminal_test.cpp support/builder_release_env.cpp support/crypto_openssl.cpp
    LIBS builder crypto app platform)
  target_compile_definitions(shell_release_terminal_tests PRIVATE UPDATER_EXECUTABLE="$<TARGET_FILE:updater>")
  add_dependencies(shell_release_terminal_tests updater)
endif()
