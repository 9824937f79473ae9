// The floating-point environment the program runs with.
#pragma once

namespace platform {

// Double precision (x87 precision control where it exists), round to nearest,
// every floating-point exception masked.
void setFloatingPointEnvironment();

}  // namespace platform
