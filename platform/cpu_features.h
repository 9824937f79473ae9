// What the processor offers beyond its base instruction set, for code that has
// a faster path for it.
#pragma once

namespace platform {

// True when the processor has the x86 SHA extensions together with SSSE3 and
// SSE4.1, which code built for the SHA instructions also uses. Always false on
// processors of other families.
bool cpuHasShaExtensions();

}  // namespace platform
