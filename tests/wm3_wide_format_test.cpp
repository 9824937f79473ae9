/*
 * Checks formatWideText's conversions: wide and narrow text, integers, widths, flags, a null
 * string and unknown conversions.
 */
#include <gtest/gtest.h>

#include "wm3/wide_format.h"

using Wm3::formatWideText;

TEST(Wm3WideFormat, Conversions) {
  EXPECT_EQ(formatWideText(u"%s=%i", u"n\u00e4me", -42), u"n\u00e4me=-42");
  EXPECT_EQ(formatWideText(u"%S|%u|%x|%X", "narrow", 7u, 255u, 255u), u"narrow|7|ff|FF");
  // The width counts the sign: %05i turns -3 into -0003.
  EXPECT_EQ(formatWideText(u"[%5d][%-3d][%05i][%08X]", 42, 7, -3, 0xBEEFu), u"[   42][7  ][-0003][0000BEEF]");
  EXPECT_EQ(formatWideText(u"%c%%%lld", int(u'\u20ac'), 1234567890123LL), u"\u20ac%1234567890123");
  EXPECT_EQ(formatWideText(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
  // An unknown conversion and a lone percent sign are copied through as they stand.
  EXPECT_EQ(formatWideText(u"%q and %"), u"%q and %");
}
