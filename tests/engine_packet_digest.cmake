# The checks on a downloaded packet: the archive digest that the release
# builder writes into the version file, the archive layout, the plain size.
find_package(BZip2 REQUIRED)
updater_add_tests(engine_packet_digest_tests
  SOURCES engine_packet_digest_test.cpp support/crypto_openssl.cpp support/packet_install_fixture.cpp
    support/builder_release_env.cpp support/built_programs.cpp support/hex_xor.cpp
  LIBS engine builder crypto app BZip2::BZip2)
