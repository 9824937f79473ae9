# The crash harness: the real updater killed at random moments against the
# loopback nginx (scripts/test-servers.py; the test skips without it). Under
# wine the instance mutex is the system's, shared with the other programs that
# start the updater. Sanitizer builds leave it out: it looks for files left
# half-done, not for memory faults, and their slow updater would only stretch
# its runs (the other tests of the executable run there).
if(NOT UPDATER_SANITIZE)
  if(WIN32)
    set(crash_program_control support/program_control_win.cpp)
    set(crash_lock LOCK instance_mutex)
  else()
    set(crash_program_control support/program_control_posix.cpp)
    set(crash_lock)
  endif()
  updater_add_tests(shell_crash_tests
    SOURCES shell_crash_test.cpp ${crash_program_control} support/built_programs.cpp support/test_signer.cpp
      support/servers.cpp
    LIBS engine crypto platform ${crash_lock})
  target_compile_definitions(shell_crash_tests PRIVATE UPDATER_EXECUTABLE="$<TARGET_FILE:updater>"
    GAME_EXECUTABLE="$<TARGET_FILE:shell_game_marker>")
  add_dependencies(shell_crash_tests updater shell_game_marker)
endif()
