# HTTP transport tests. Those that need the loopback servers run under
# scripts/test-servers.py and skip without it.
if(WIN32)
  set(net_memory_limit support/memory_limit_win.cpp)
else()
  set(net_memory_limit support/memory_limit_posix.cpp)
endif()
updater_add_tests(net_tests
  SOURCES net_response_test.cpp net_log_test.cpp net_connection_test.cpp net_transfer_test.cpp
    net_log_sequence_test.cpp
    support/servers.cpp support/net_test_env.cpp support/recorded_sequence.cpp ${net_memory_limit}
  LIBS net updater_settings)
# The recorded network-log sequences are read from beside the test program.
file(GLOB net_log_fixtures CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/net_log/*.txt)
foreach(fixture IN LISTS net_log_fixtures)
  get_filename_component(fixture_name ${fixture} NAME)
  configure_file(${fixture} ${CMAKE_CURRENT_BINARY_DIR}/fixtures/net_log/${fixture_name} COPYONLY)
endforeach()
