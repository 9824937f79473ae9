# The format check (scripts/check-format.sh) on a small repository of its own.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_FOUND)
    add_test(NAME check_format COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/check_format_test.py)
  endif()
endif()
