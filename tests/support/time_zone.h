// The time zone of the test process, set for one test.
#pragma once

namespace testing_support {

// Sets the process's time zone to a POSIX TZ value (e.g. "UTC-5:30", which is
// five and a half hours east of Greenwich) and puts the previous one back on
// destruction. Windows takes its zone from the system, not from the process:
// there nothing changes and active() is false.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
  bool hadPrevious_ = false;
  char previous_[256] = {};
};

}  // namespace testing_support
