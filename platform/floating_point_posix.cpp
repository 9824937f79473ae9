/*
 * Sets rounding and exception masks through the C library's fenv calls.
 */
#include <fenv.h>

#include "platform/floating_point.h"

namespace platform {

void setFloatingPointEnvironment() {
  fesetround(FE_TONEAREST);
  fedisableexcept(FE_ALL_EXCEPT);
}

}  // namespace platform
