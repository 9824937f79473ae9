# A packet installed from its archive file, piece by piece: byte for byte,
# its refusals, its memory; a kill and a full disk while it is unpacked.
find_package(BZip2 REQUIRED)
set(engine_packet_stream_sources engine_packet_stream_test.cpp support/packet_install_fixture.cpp)
if(WIN32)
  list(APPEND engine_packet_stream_sources support/memory_limit_win.cpp)
else()
  list(APPEND engine_packet_stream_sources support/memory_limit_posix.cpp engine_packet_stream_posix_test.cpp)
endif()
updater_add_tests(engine_packet_stream_tests SOURCES ${engine_packet_stream_sources}
  LIBS engine builder crypto app test_digests BZip2::BZip2)
# A packet of about 3 GiB (a member past 2 GiB) from its file, byte for byte;
# minutes, most under qemu-i386: label "large".
if(NOT WIN32)
  updater_add_tests(engine_packet_large_tests SOURCES engine_packet_large_test.cpp support/hex_xor.cpp
    LIBS engine crypto app LABELS large)
  target_compile_definitions(engine_packet_large_tests PRIVATE UPDATER_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
