# The publisher's modes: hash lists, the release builder, install and hash
# mode, and the round trip of three releases through the real executable,
# nginx and the engine (those cases need scripts/test-servers.py and skip
# without it).
if(TARGET builder)
  find_package(BZip2 REQUIRED)
  updater_add_tests(builder_release_tests
    SOURCES builder_hash_list_test.cpp builder_release_test.cpp support/builder_release_env.cpp
    LIBS builder builder_archive engine crypto shell_core BZip2::BZip2)
endif()
