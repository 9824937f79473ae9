# The scrambler, the installed form and the bzip2 codec (its parallel decode
# also through the packet archive reader). Python's bz2 serves as the oracle
# for the compressed stream where python3 can be run (not under wine: those
# cases skip).
updater_add_tests(archive_tests SOURCES archive_scramble_test.cpp archive_install_form_test.cpp archive_bunzip_test.cpp archive_bzip2_block_test.cpp
  archive_bzip2_writer_test.cpp
  LIBS archive formats)
