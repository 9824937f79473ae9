updater_add_tests(shell_check_tests
  SOURCES shell_check_test.cpp support/built_programs.cpp support/test_signer.cpp support/servers.cpp
    support/release_fixture.cpp
  LIBS builder crypto app platform test_digests LOCK instance_mutex)
target_compile_definitions(shell_check_tests PRIVATE UPDATER_CHECK_LIBRARY="$<TARGET_FILE:updater_check>")
add_dependencies(shell_check_tests updater_check)
