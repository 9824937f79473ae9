# The formats both sides share: the version file's lines, the binding record
# (the bound digest against the openssl command line where it can be run),
# hash lists, the installation's identity and game paths.
updater_add_tests(formats_tests
  SOURCES formats_version_file_test.cpp formats_version_binding_test.cpp formats_hash_list_test.cpp
    formats_installation_test.cpp formats_game_path_test.cpp support/version_text.cpp support/crypto_openssl.cpp
  LIBS formats)
# The packet archive: its reader, and the one table of directory layouts run
# through the directory reader, the archive reader, the engine's two installs
# and the builder's two writers.
find_package(BZip2 REQUIRED)
updater_add_tests(formats_archive_tests
  SOURCES formats_archive_reader_test.cpp formats_archive_layout_test.cpp support/hand_made_archive.cpp
    support/packet_install_fixture.cpp
  LIBS formats engine builder test_digests BZip2::BZip2)
