# Packet archives and the scrambler. Python's bz2 serves as the oracle for the
# compressed stream where python3 can be run (not under wine: those cases skip).
updater_add_tests(builder_tests SOURCES builder_scramble_test.cpp builder_archive_test.cpp LIBS builder_archive)
