# The progress window's decisions, driven by a stand-in engine and window.
if(TARGET shell_progress)
  updater_add_tests(shell_progress_tests SOURCES shell_progress_logic_test.cpp LIBS shell_progress)
  if(WIN32 AND TARGET ui_text_resources)
    target_link_libraries(shell_progress_tests PRIVATE ui_text_resources)
  endif()
endif()
