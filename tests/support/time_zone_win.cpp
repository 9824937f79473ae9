/*
 * Does nothing, so active() keeps its initial false.
 */
#include "support/time_zone.h"

namespace testing_support {

ScopedTimeZone::ScopedTimeZone(const char*) {}

ScopedTimeZone::~ScopedTimeZone() {}

}  // namespace testing_support
