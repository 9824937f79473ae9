#include "platform/memory.h"

namespace platform {

// Large pages on Windows need a privilege (to lock memory) that players'
// accounts do not hold: there is nothing to ask for.
void adviseLargePages(void*, std::size_t) {}

// There is no call that makes pages present without writing to them.
bool prefaultForWriting(void*, std::size_t) { return false; }

}  // namespace platform
