# platform/program_run: a built program (the updater's hash mode) run to its
# end with its output captured.
updater_add_tests(platform_program_run_tests
  SOURCES platform_program_run_test.cpp support/built_programs.cpp
  LIBS platform)
target_compile_definitions(platform_program_run_tests PRIVATE UPDATER_EXECUTABLE="$<TARGET_FILE:updater>")
add_dependencies(platform_program_run_tests updater)
