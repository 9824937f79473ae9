# Warnings are errors in the project's own code. Call on every target we own.
function(updater_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Wformat=2 -Werror)
endfunction()
