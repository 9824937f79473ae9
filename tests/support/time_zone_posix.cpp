/*
 * Swaps the TZ variable for the object's lifetime; tzset() must follow each change for the C
 * library to take it up.
 */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "support/time_zone.h"

namespace testing_support {

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  if (const char* previous = getenv("TZ")) {
    hadPrevious_ = true;
    // previous_ starts zeroed, so the copy stays terminated.
    strncpy(previous_, previous, sizeof previous_ - 1);
  }
  active_ = setenv("TZ", tz, 1) == 0;
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (hadPrevious_) {
    setenv("TZ", previous_, 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace testing_support
