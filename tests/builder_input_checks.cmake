# The release builder's checks of what it reads: the names in old_hashes and
# in the source tree, and the files as the archive writer finds them.
updater_add_tests(builder_input_checks_tests
  SOURCES builder_input_checks_test.cpp support/builder_release_env.cpp support/built_programs.cpp
    support/hex_xor.cpp support/crypto_openssl.cpp
  LIBS builder engine app)
