// Which system the test program was built for, as a constant, so that tests
// choose by plain `if` rather than by conditional compilation in their bodies.
#pragma once

#include <cstdlib>

namespace testing_support {

#ifdef _WIN32
inline constexpr bool kTestsOnWindows = true;
#else
inline constexpr bool kTestsOnWindows = false;
#endif

// True when the test program runs under user-mode emulation: the 32-bit
// Linux build under qemu-i386, which scripts/linux32-run.sh uses where the
// kernel cannot run 32-bit programs itself. The few things only the kernel's
// own start of a program gives are missing there; the tests that need them
// skip with the reason and run natively elsewhere.
inline bool testsUnderEmulator() {
  const char* emulated = std::getenv("UPDATER_LINUX32_EMULATED");
  return emulated != nullptr && *emulated != 0;
}

}  // namespace testing_support
