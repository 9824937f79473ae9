# The packets of version files sorted by the game files on disk, and the
# update decision.
updater_add_tests(engine_tests
  SOURCES engine_packets_on_disk_test.cpp engine_update_decision_test.cpp engine_check_digests_test.cpp
    engine_updater_machine_test.cpp
    support/large_file.cpp support/version_text.cpp support/hex_xor.cpp support/crypto_openssl.cpp
  LIBS engine crypto test_digests)
file(READ ${PROJECT_SOURCE_DIR}/tests/fixtures/test_key_public.txt engine_test_public_key)
string(STRIP "${engine_test_public_key}" engine_test_public_key)
target_compile_definitions(engine_tests PRIVATE UPDATER_TEST_PUBLIC_KEY="${engine_test_public_key}")
