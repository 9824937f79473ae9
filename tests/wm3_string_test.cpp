/*
 * Checks how String is built, copied, joined and compared, above all that its stored length, not
 * the first zero byte, decides where the text ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "wm3/string.h"

using Wm3::String;

TEST(Wm3String, ConstructionFromTextLengthAndNone) {
  EXPECT_EQ(String().getLength(), 0);
  EXPECT_STREQ(String().getText(), "");
  EXPECT_STREQ(String(static_cast<const char*>(nullptr)).getText(), "");
  EXPECT_EQ(String("abc").getLength(), 3);

  String cut(2, "abc");
  EXPECT_EQ(cut.getLength(), 2);
  EXPECT_STREQ(cut.getText(), "ab");
  // A negative length and a null text both give an empty string.
  EXPECT_EQ(String(-1, "abc").getLength(), 0);
  EXPECT_EQ(String(4, nullptr).getLength(), 0);

  // Exactly `length` bytes are copied, a 0 inside included.
  String withZero(3, "a\0b");
  EXPECT_EQ(withZero.getLength(), 3);
  // Compares four bytes for a length of three, so the terminating zero is checked too.
  EXPECT_EQ(std::memcmp(withZero.getText(), "a\0b", 4), 0);
}

TEST(Wm3String, CopyAppendConcatenate) {
  String a("ab");
  String b = a;
  // Appending to the copy must leave a unchanged.
  b += String("cd");
  EXPECT_STREQ(a.getText(), "ab");
  EXPECT_STREQ(b.getText(), "abcd");
  EXPECT_STREQ((a + String("x")).getText(), "abx");
  a = a;
  EXPECT_STREQ(a.getText(), "ab");
  a = b;
  EXPECT_EQ(a, b);
}

TEST(Wm3String, EqualityIsExactCaseUntilLowered) {
  String upper("Language");
  String lower("language");
  EXPECT_NE(upper, lower);
  EXPECT_EQ(upper.toLower(), lower.toLower());
  EXPECT_NE(String("ab"), String("abc"));
  // A comparison that stopped at the zero would see "a" in all of these and miss the b/c
  // difference below.
  EXPECT_EQ(String(3, "a\0b"), String(3, "a\0b"));
  EXPECT_NE(String(3, "a\0b"), String(3, "a\0c"));
}
