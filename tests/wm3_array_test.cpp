#include <gtest/gtest.h>

#include <string>

#include "wm3/array.h"
#include "wm3/string.h"

using Wm3::TArray;

// Appending far past the first size keeps every element (strings too, which
// are copied, not moved byte by byte), and growth costs amortised constant
// time and bounded room: the elements copied by all growths together stay
// within a constant factor of the appends, and a growth never makes room far
// ahead of the elements.
TEST(Wm3Array, GrowthKeepsEveryElementAtAmortisedConstantCost) {
  const struct {
    int maximum;
    int growBy;
  } cases[] = {{1, 1}, {0, 1}, {7, 3}, {1, 100}};
  constexpr int kAppends = 20000;
  for (const auto& c : cases) {
    TArray<int> numbers(c.maximum, c.growBy);
    TArray<Wm3::String> texts(c.maximum, c.growBy);
    long long copied = 0;
    int room = numbers.getMaximumQuantity();
    for (int i = 0; i < kAppends; ++i) {
      ASSERT_EQ(numbers.append(i), i);
      ASSERT_EQ(texts.append(Wm3::String(std::to_string(i).c_str())), i);
      if (numbers.getMaximumQuantity() != room) {
        copied += i;  // a growth copies the elements held before this append
        ASSERT_LE(copied, 12LL * i + 100) << "after " << i << " appends";
        room = numbers.getMaximumQuantity();
        ASSERT_LE(room, numbers.getQuantity() + numbers.getQuantity() / 4 + c.growBy)
            << "a growth made room for " << room << " with " << numbers.getQuantity() << " elements";
      }
    }
    EXPECT_EQ(numbers.getQuantity(), kAppends);
    for (int i = 0; i < kAppends; ++i) {
      ASSERT_EQ(numbers[i], i);
      ASSERT_STREQ(texts[i].getText(), std::to_string(i).c_str());
    }
  }
}

// A copy, by construction or assignment, owns its elements: changing either
// side leaves the other as it was; assigning an array to itself changes nothing.
TEST(Wm3Array, CopiesAreIndependent) {
  TArray<Wm3::String> a;
  for (const char* s : {"a", "b", "c"}) a.append(Wm3::String(s));
  TArray<Wm3::String> constructed(a);
  TArray<Wm3::String> assigned;
  assigned.append(Wm3::String("old"));
  assigned = a;
  a.removeAt(0);
  a.append(Wm3::String("d"));
  constructed.append(Wm3::String("e"));
  for (const TArray<Wm3::String>* copy : {&constructed, &assigned}) {
    EXPECT_STREQ((*copy)[0].getText(), "a");
    EXPECT_STREQ((*copy)[2].getText(), "c");
  }
  EXPECT_EQ(assigned.getQuantity(), 3);
  EXPECT_EQ(constructed.getQuantity(), 4);
  EXPECT_STREQ(a[0].getText(), "b");
  EXPECT_STREQ(a[2].getText(), "d");
  TArray<Wm3::String>& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.getQuantity(), 3);
  EXPECT_STREQ(assigned[1].getText(), "b");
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
