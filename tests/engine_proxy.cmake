updater_add_tests(engine_proxy_tests SOURCES engine_proxy_test.cpp support/system_proxy.cpp LIBS engine)
