# updater-publish end to end: releases published into nginx's document root
# (scripts/test-servers.py; the tests skip without it) and brought onto game
# directories by the real updater executable.
if(TARGET updater-publish AND TARGET updater-keygen)
  updater_add_tests(tools_publish_tests
    SOURCES tools_publish_test.cpp support/builder_release_env.cpp support/built_programs.cpp support/hex_xor.cpp
      support/crypto_openssl.cpp support/servers.cpp support/test_signer.cpp
      support/program_control_posix.cpp
    LIBS formats crypto LOCK instance_mutex)
  add_dependencies(tools_publish_tests updater-publish updater updater-keygen)
  target_compile_definitions(tools_publish_tests PRIVATE
    UPDATER_PUBLISH_TOOL="$<TARGET_FILE:updater-publish>"
    UPDATER_EXECUTABLE="$<TARGET_FILE:updater>"
    UPDATER_KEYGEN_TOOL="$<TARGET_FILE:updater-keygen>"
    UPDATER_TEST_KEY="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/test_key_private.pem")
endif()
