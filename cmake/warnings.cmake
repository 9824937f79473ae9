# Warnings in the project's own code. Call on every target we own.
# UPDATER_WERROR makes them errors: CI turns it on, so that a warning fails its
# run; it stays off for everyone else, so that a compiler newer or other than
# CI's, with warnings of its own, still builds the program.
option(UPDATER_WERROR "Treat warnings in the project's own code as errors" OFF)

function(updater_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Wformat=2)
  # GCC 12 at -O3 reports overlapping copies inside std::string assignments
  # that cannot happen (its bug 105651); fixed in GCC 13.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(UPDATER_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
