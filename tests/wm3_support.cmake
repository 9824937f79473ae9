# The support library's watchdog server and crash handler.

# Helper programs the tests start: a stand-in for the watched game and a
# program that faults on purpose. The tests find them next to themselves.
add_executable(wm3_game_standin fixtures/wm3_game_standin.cpp)
updater_warnings(wm3_game_standin)
add_executable(wm3_crasher fixtures/wm3_crasher.cpp)
target_link_libraries(wm3_crasher PRIVATE wm3)
updater_warnings(wm3_crasher)

if(WIN32)
  set(wm3_memory_limit support/memory_limit_win.cpp)
else()
  set(wm3_memory_limit support/memory_limit_posix.cpp)
endif()
updater_add_tests(wm3_watchdog_tests
  SOURCES wm3_watchdog_protocol_test.cpp wm3_watchdog_server_test.cpp support/wm3_fixture_path.cpp
    ${wm3_memory_limit}
  LIBS wm3)
add_dependencies(wm3_watchdog_tests wm3_game_standin)
target_compile_definitions(wm3_watchdog_tests PRIVATE WM3_STANDIN="$<TARGET_FILE_NAME:wm3_game_standin>")

updater_add_tests(wm3_crash_tests
  SOURCES wm3_crash_report_test.cpp wm3_crash_exit_test.cpp support/wm3_fixture_path.cpp
  LIBS wm3)
add_dependencies(wm3_crash_tests wm3_crasher)
target_compile_definitions(wm3_crash_tests PRIVATE WM3_CRASHER="$<TARGET_FILE_NAME:wm3_crasher>")

