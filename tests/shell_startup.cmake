updater_add_tests(shell_startup_tests SOURCES shell_startup_test.cpp
  LIBS shell_app LOCK instance_mutex)
