/*
 * Runs toWideUtf8 over a table of inputs, one test per row, and compares both the decoded text and
 * the returned flag.
 */
#include <gtest/gtest.h>

#include "wm3/utf8.h"

struct Utf8Case {
  const char* name;
  const char* input;
  std::u16string expected;
  // The expected return value: false once something had to be replaced by '?'. A sequence cut off
  // by the end of the input yields nothing and still counts as exact.
  bool exact;
};

class Wm3Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Wm3Utf8, Decodes) {
  const Utf8Case& c = GetParam();
  // Old contents that must be gone afterwards, even for the empty input.
  std::u16string wide = u"junk";
  EXPECT_EQ(Wm3::toWideUtf8(c.input, wide), c.exact);
  EXPECT_EQ(wide, c.expected);
}

// In breakingByteIsConsumed, C3 wants a continuation byte but meets 'A'. One '?' stands for both
// and decoding resumes at 'B'. The split literals keep a following letter from being read as part
// of the hex escape.
INSTANTIATE_TEST_SUITE_P(Cases, Wm3Utf8,
                         ::testing::Values(Utf8Case{"ascii", "abc", u"abc", true},
                                           Utf8Case{"twoBytes", "\xC3\xA9", u"\u00e9", true},
                                           Utf8Case{"threeBytes", "\xE2\x82\xAC!", u"\u20ac!", true},
                                           Utf8Case{"cutByTheEnd", "\xE9", u"", true},
                                           Utf8Case{"strayContinuation",
                                                    "a\x80"
                                                    "b",
                                                    u"a?b", false},
                                           Utf8Case{"leadF8", "\xF8x", u"?x", false},
                                           Utf8Case{"breakingByteIsConsumed",
                                                    "\xC3"
                                                    "AB",
                                                    u"?B", false},
                                           Utf8Case{"aboveBmp", "\xF0\x9F\x98\x80z", u"?z", false},
                                           Utf8Case{"surrogate", "\xED\xA0\x80", u"?", false},
                                           Utf8Case{"empty", "", u"", true}),
                         [](const ::testing::TestParamInfo<Utf8Case>& p) {
                           // The name becomes part of the test's name, so it must be unique and
                           // hold only letters, digits or underscores.
                           return std::string(p.param.name);
                         });
