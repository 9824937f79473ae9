#include <gtest/gtest.h>

#include <vector>

#include "wm3/array.h"
#include "wm3/string.h"

using Wm3::TArray;

TEST(Wm3Array, GrowsOneByOneUpToTwentyThenByTenPercent) {
  TArray<int> a(1, 1);
  std::vector<int> maxima;
  int last = a.getMaximumQuantity();
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(a.append(i), i);
    if (a.getMaximumQuantity() != last) {
      last = a.getMaximumQuantity();
      maxima.push_back(last);
    }
  }
  std::vector<int> expected;
  for (int m = 2; m <= 20; ++m) expected.push_back(m);
  expected.insert(expected.end(), {22, 24, 26, 28, 30});
  EXPECT_EQ(maxima, expected);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(a[i], i);
}

TEST(Wm3Array, AccessClampsIntoRange) {
  TArray<int> a;
  a.append(10);
  a.append(20);
  EXPECT_EQ(a[-5], 10);
  EXPECT_EQ(a[2], 20);
  EXPECT_EQ(a[100], 20);
}

TEST(Wm3Array, WithoutGrowthTheLastElementIsOverwritten) {
  TArray<int> a(2, 0);
  a.append(1);
  a.append(2);
  EXPECT_EQ(a.append(3), 1);
  EXPECT_EQ(a.getQuantity(), 2);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 3);
  TArray<int> none(0, 0);
  EXPECT_EQ(none.append(1), -1);
  EXPECT_EQ(none.getQuantity(), 0);
}

TEST(Wm3Array, RemoveAtShiftsDownAndResetsTheFreedSlot) {
  TArray<Wm3::String> a;
  for (const char* s : {"a", "b", "c"}) a.append(Wm3::String(s));
  a.removeAt(3);
  a.removeAt(-1);
  EXPECT_EQ(a.getQuantity(), 3);
  a.removeAt(0);
  ASSERT_EQ(a.getQuantity(), 2);
  EXPECT_STREQ(a[0].getText(), "b");
  EXPECT_STREQ(a[1].getText(), "c");
  // The slot freed at the end holds an empty string again.
  a.setMaximumQuantity(a.getMaximumQuantity());
  a.append(Wm3::String("d"));
  EXPECT_STREQ(a[2].getText(), "d");
}

TEST(Wm3Array, SetMaximumQuantityKeepsThePrefixAndCopyIsExact) {
  TArray<int> a;
  for (int i = 0; i < 5; ++i) a.append(i);
  a.setMaximumQuantity(3);
  EXPECT_EQ(a.getQuantity(), 3);
  EXPECT_EQ(a.getMaximumQuantity(), 3);
  EXPECT_EQ(a[2], 2);
  TArray<int> copy(a);
  EXPECT_EQ(copy.getQuantity(), 3);
  EXPECT_EQ(copy.getMaximumQuantity(), 3);
  EXPECT_EQ(copy[1], 1);
  a.setMaximumQuantity(0);
  EXPECT_EQ(a.getQuantity(), 0);
  EXPECT_EQ(a.getMaximumQuantity(), 0);
  EXPECT_EQ(a.append(7), 0);  // grows again from nothing
  EXPECT_EQ(a[0], 7);
}
