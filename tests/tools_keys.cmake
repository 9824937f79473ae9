# The publisher's key tools as a publisher runs them: updater-keygen and
# updater-encrypt (and the options every tool shares), with the openssl
# command line as the oracle of what they write.
if(TARGET updater-keygen AND TARGET updater-encrypt AND TARGET updater-publish)
  updater_add_tests(tools_keys_tests
    SOURCES tools_keys_test.cpp support/builder_release_env.cpp support/built_programs.cpp support/hex_xor.cpp
      support/crypto_openssl.cpp
    LIBS formats crypto)
  add_dependencies(tools_keys_tests updater-keygen updater-encrypt updater-publish)
  target_compile_definitions(tools_keys_tests PRIVATE
    UPDATER_KEYGEN_TOOL="$<TARGET_FILE:updater-keygen>"
    UPDATER_ENCRYPT_TOOL="$<TARGET_FILE:updater-encrypt>"
    UPDATER_PUBLISH_TOOL="$<TARGET_FILE:updater-publish>"
    ANSWER_ON_TERMINAL="${CMAKE_CURRENT_SOURCE_DIR}/support/answer_on_terminal.py")
endif()
