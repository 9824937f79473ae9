# Digests, big numbers and signed-data decryption. The public key of the test
# key pair is handed to the tests as text; the openssl oracle reads the private
# half from the fixtures directory (Linux only: elsewhere those tests skip).
file(READ ${PROJECT_SOURCE_DIR}/tests/fixtures/test_key_public.txt crypto_test_public_key)
string(STRIP "${crypto_test_public_key}" crypto_test_public_key)
updater_add_tests(crypto_tests
  SOURCES crypto_digest_test.cpp crypto_bignum_test.cpp
    crypto_signed_data_test.cpp support/crypto_openssl.cpp
  LIBS crypto)
target_compile_definitions(crypto_tests PRIVATE
  UPDATER_TEST_PUBLIC_KEY="${crypto_test_public_key}"
  UPDATER_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
# The publisher tools (built on Linux only) are exercised end to end.
if(TARGET updater-encrypt AND TARGET updater-keygen)
  add_dependencies(crypto_tests updater-encrypt updater-keygen)
  target_compile_definitions(crypto_tests PRIVATE
    UPDATER_ENCRYPT_TOOL="$<TARGET_FILE:updater-encrypt>" UPDATER_KEYGEN_TOOL="$<TARGET_FILE:updater-keygen>")
else()
  target_compile_definitions(crypto_tests PRIVATE UPDATER_ENCRYPT_TOOL="" UPDATER_KEYGEN_TOOL="")
endif()
