# Writing game files and installing packets (archives made with builder).
updater_add_tests(engine_install_tests SOURCES engine_install_game_files_test.cpp engine_install_packet_test.cpp
  support/packet_install_fixture.cpp
  LIBS engine builder crypto app test_digests)
