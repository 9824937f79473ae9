// Processors other than x86: none of the x86 extensions exist there.
#include "platform/cpu_features.h"

namespace platform {

bool cpuHasShaExtensions() { return false; }

}  // namespace platform
