// Which system the test program was built for, as a constant, so that tests
// choose by plain `if` rather than by conditional compilation in their bodies.
#pragma once

namespace testing_support {

#ifdef _WIN32
inline constexpr bool kTestsOnWindows = true;
#else
inline constexpr bool kTestsOnWindows = false;
#endif

}  // namespace testing_support
