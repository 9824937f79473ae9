#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/time.h"
#include "support/time_zone.h"

namespace {

using Clock = std::chrono::steady_clock;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Milliseconds since 1970-01-01 00:00:00 of a broken-down time read as UTC.
std::int64_t millisecondsOf(const platform::DateTime& t) {
  const std::int64_t seconds =
      ((daysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
  return seconds * 1000 + t.millisecond;
}

std::int64_t systemClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool sameSecond(const platform::DateTime& t, const std::tm& c) {
  return t.year == c.tm_year + 1900 && t.month == c.tm_mon + 1 && t.day == c.tm_mday && t.hour == c.tm_hour &&
         t.minute == c.tm_min && t.second == c.tm_sec;
}

std::string describe(const platform::DateTime& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond);
  return text;
}

// The local time agrees with the C library's local time of the same moment:
// one of the seconds time() gave around the call (the one after as well, as
// time() may lag the clock it reads by a little).
void expectLocalTimeOfTheCLibrary() {
  const std::time_t before = std::time(nullptr);
  const platform::DateTime local = platform::localTime();
  const std::time_t after = std::time(nullptr);
  bool matched = false;
  for (std::time_t t = before; t <= after + 1 && !matched; ++t)
    matched = sameSecond(local, *std::localtime(&t));
  EXPECT_TRUE(matched) << describe(local);
  EXPECT_GE(local.millisecond, 0);
  EXPECT_LE(local.millisecond, 999);
}

}  // namespace

// The UTC time is the system clock's moment to the millisecond, read through
// a calendar computation of the test's own (the window allows for clocks that
// tick every 16 ms).
TEST(PlatformTime, UtcTimeIsTheSystemClocksMoment) {
  for (int i = 0; i < 3; ++i) {
    const std::int64_t before = systemClockMs();
    const platform::DateTime utc = platform::utcTime();
    const std::int64_t after = systemClockMs();
    const std::int64_t at = millisecondsOf(utc);
    EXPECT_GE(at, before - 50) << describe(utc);
    EXPECT_LE(at, after + 50) << describe(utc);
    EXPECT_GE(utc.millisecond, 0);
    EXPECT_LE(utc.millisecond, 999);
  }
}

TEST(PlatformTime, LocalTimeIsTheCLibrarysLocalTime) {
  expectLocalTimeOfTheCLibrary();
  // Zones east and west of Greenwich, one by half an hour, show that the local
  // time is not the UTC time and that the offset is the zone's.
  const struct {
    const char* tz;
    int offsetMinutes;
  } zones[] = {{"UTC-5:30", 330}, {"UTC+11", -660}};
  for (const auto& zone : zones) {
    testing_support::ScopedTimeZone scoped(zone.tz);
    if (!scoped.active()) GTEST_SKIP() << "the time zone comes from the system here";
    expectLocalTimeOfTheCLibrary();
    const platform::DateTime utc = platform::utcTime();
    const platform::DateTime local = platform::localTime();
    const std::int64_t offset = millisecondsOf(local) - millisecondsOf(utc);
    EXPECT_NEAR(static_cast<double>(offset), zone.offsetMinutes * 60000.0, 1000.0) << zone.tz;
  }
}

// The tick count counts milliseconds and the performance counter its own
// frequency per second, as a clock of the standard library measures the same
// sleep: the platform's readings lie between an inner and an outer pair of
// readings of that clock. Tolerances: a tick count that moves every 16 ms.
TEST(PlatformTime, TickCountAndPerformanceCounterMeasureLikeTheSteadyClock) {
  using std::chrono::duration;
  const Clock::time_point outerStart = Clock::now();
  const std::uint32_t tick0 = platform::tickCount();
  const std::int64_t counter0 = platform::performanceCounter();
  const Clock::time_point innerStart = Clock::now();
  platform::sleepMs(150);
  const Clock::time_point innerEnd = Clock::now();
  const std::int64_t counter1 = platform::performanceCounter();
  const std::uint32_t tick1 = platform::tickCount();
  const Clock::time_point outerEnd = Clock::now();

  const double inner = duration<double, std::milli>(innerEnd - innerStart).count();
  const double outer = duration<double, std::milli>(outerEnd - outerStart).count();
  EXPECT_GE(inner, 140.0) << "the sleep returned early";

  const double ticks = static_cast<std::uint32_t>(tick1 - tick0);
  EXPECT_GE(ticks, inner - 17.0);
  EXPECT_LE(ticks, outer + 17.0);

  const std::int64_t frequency = platform::performanceFrequency();
  ASSERT_GT(frequency, 0);
  const double counted = static_cast<double>(counter1 - counter0) * 1000.0 / static_cast<double>(frequency);
  EXPECT_GE(counted, inner - 1.0);
  EXPECT_LE(counted, outer + 1.0);
}
