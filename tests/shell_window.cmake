# The progress window's decisions, driven by a stand-in engine and window.
updater_add_tests(shell_progress_tests SOURCES shell_progress_logic_test.cpp LIBS shell_progress)
if(WIN32)
  target_link_libraries(shell_progress_tests PRIVATE ui_text_resources)
endif()
# The window's surface: layout, and a hidden window's timer and loop.
updater_add_tests(shell_window_surface_tests SOURCES shell_window_surface_test.cpp LIBS platform)

# A release to watch the window against by hand (not a test).
add_executable(shell_window_release fixtures/shell_window_release.cpp support/test_signer.cpp
  support/release_fixture.cpp)
target_link_libraries(shell_window_release PRIVATE test_support test_digests engine builder crypto app)
updater_warnings(shell_window_release)

# The GTK window on a display of its own (the test starts an Xvfb).
if(NOT WIN32)
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(WINDOW_TEST_GTK3 IMPORTED_TARGET gtk+-3.0 x11)
  endif()
  if(WINDOW_TEST_GTK3_FOUND)
    updater_add_tests(shell_window_toolkit_tests SOURCES shell_window_toolkit_test.cpp
      LIBS toolkit_window PkgConfig::WINDOW_TEST_GTK3)
  endif()
endif()
