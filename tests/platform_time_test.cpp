#include <gtest/gtest.h>

#include "platform/time.h"

TEST(PlatformTime, BrokenDownTimesAreInRange) {
  for (const platform::DateTime& t : {platform::localTime(), platform::utcTime()}) {
    EXPECT_GE(t.year, 2020);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_LE(t.hour, 23);
    EXPECT_LE(t.minute, 59);
    EXPECT_LE(t.second, 60);
  }
}

TEST(PlatformTime, ClocksAdvanceAcrossASleep) {
  std::uint32_t tick = platform::tickCount();
  std::int64_t counter = platform::performanceCounter();
  platform::sleepMs(20);
  EXPECT_GE(static_cast<std::uint32_t>(platform::tickCount() - tick), 10u);
  EXPECT_GT(platform::performanceCounter(), counter);
  EXPECT_GT(platform::performanceFrequency(), 0);
}
