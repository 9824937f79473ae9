updater_add_tests(shell_check_tests
  SOURCES shell_check_test.cpp support/built_programs.cpp support/test_signer.cpp support/servers.cpp
    support/release_fixture.cpp
  LIBS builder crypto app platform test_digests LOCK instance_mutex)
target_compile_definitions(shell_check_tests PRIVATE UPDATER_CHECK_LIBRARY="$<TARGET_FILE:updater_check>")
add_dependencies(shell_check_tests updater_check)

# A host written in C loads the check library with the system's own loader
# and calls CheckVersionText, in a working directory of its own that is an
# up-to-date game directory (the local version file of fixtures/check_host;
# no server). The expected digest is the MD5 of that file.
if(WIN32)
  set(check_c_host support/c_host_win.c)
else()
  set(check_c_host support/c_host_posix.c)
endif()
add_executable(shell_check_c_tests shell_check_c_test.c ${check_c_host})
set_target_properties(shell_check_c_tests PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_include_directories(shell_check_c_tests PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(shell_check_c_tests PRIVATE ${CMAKE_DL_LIBS})
file(MD5 ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/check_host/version.txt check_host_digest)
target_compile_definitions(shell_check_c_tests PRIVATE UPDATER_CHECK_LIBRARY="$<TARGET_FILE:updater_check>"
  UPDATER_EXPECTED_DIGEST="${check_host_digest}")
add_dependencies(shell_check_c_tests updater_check)
updater_warnings(shell_check_c_tests)
set(check_host_directory ${CMAKE_CURRENT_BINARY_DIR}/check_host)
configure_file(fixtures/check_host/version.txt ${check_host_directory}/version.txt COPYONLY)
add_test(NAME shell_check_c_tests COMMAND shell_check_c_tests WORKING_DIRECTORY ${check_host_directory})
set_tests_properties(shell_check_c_tests PROPERTIES RESOURCE_LOCK instance_mutex)
