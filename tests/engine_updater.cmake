updater_add_tests(engine_updater_tests
  SOURCES engine_updater_test.cpp support/test_signer.cpp support/servers.cpp support/release_fixture.cpp
    support/net_test_env.cpp support/scripted_transport.cpp
  LIBS engine builder crypto net app test_digests)
if(WIN32)
  target_link_libraries(engine_updater_tests PRIVATE ui_text_resources)
endif()
