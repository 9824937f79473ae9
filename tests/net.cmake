# HTTP transport tests. Those that need the loopback servers run under
# scripts/test-servers.py and skip without it.
updater_add_tests(net_tests
  SOURCES net_response_test.cpp net_log_test.cpp net_connection_test.cpp net_transfer_test.cpp
    support/servers.cpp support/net_test_env.cpp
  LIBS net updater_settings)
