# The publisher's modes: the archive writer, hash lists, the release builder
# and its progress line, install and hash mode, and the round trip of three releases through the real executable,
# nginx and the engine (the round trip needs scripts/test-servers.py and
# skips without it). Expected digests come from the openssl command line
# where it can be run (not under wine: those checks are left out there).
find_package(BZip2 REQUIRED)
updater_add_tests(builder_release_tests
  SOURCES builder_hash_list_test.cpp builder_release_test.cpp builder_release_roundtrip_test.cpp
  builder_release_progress_test.cpp builder_archive_writer_test.cpp support/hand_made_archive.cpp
  support/builder_release_env.cpp support/built_programs.cpp support/hex_xor.cpp support/crypto_openssl.cpp
  support/test_signer.cpp
  support/servers.cpp support/large_file.cpp
  LIBS builder engine crypto net app BZip2::BZip2)
if(WIN32)
  target_link_libraries(builder_release_tests PRIVATE ui_text_resources)
endif()
add_dependencies(builder_release_tests updater)
target_compile_definitions(builder_release_tests PRIVATE UPDATER_EXECUTABLE="$<TARGET_FILE:updater>")
if(TARGET updater-encrypt)
  add_dependencies(builder_release_tests updater-encrypt)
  target_compile_definitions(builder_release_tests PRIVATE
    UPDATER_ENCRYPT_TOOL="$<TARGET_FILE:updater-encrypt>"
    UPDATER_TEST_KEY="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/test_key_private.pem")
endif()
