#include <float.h>

#include "platform/floating_point.h"

namespace platform {

namespace {
#if defined(__i386__)
// The x87 unit's precision control; x86_64 has none.
void setDoublePrecision() {
  unsigned int current = 0;
  _controlfp_s(&current, _PC_53, _MCW_PC);
}
#else
void setDoublePrecision() {}
#endif
}  // namespace

void setFloatingPointEnvironment() {
  unsigned int current = 0;
  _controlfp_s(&current, _RC_NEAR | _MCW_EM, _MCW_RC | _MCW_EM);
  setDoublePrecision();
}

}  // namespace platform
