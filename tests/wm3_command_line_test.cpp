/*
 * Checks how a command line is cut into words and how those words are then queried, first with the
 * tokeniser alone and then through the parsed object. In non-empty text, entry 0 comes from the
 * line itself and the words start at entry 1, so a query can return 0 for failure. A successful
 * query uses up the words it took, so the order of calls decides what later ones still find. The
 * last test joins an argument vector into one line and expects the same words back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "wm3/command_line.h"

namespace {

// The text is taken by value because the tokeniser needs a writable buffer. The position carries
// its place between calls, and a null text means go on from there.
std::vector<std::string> tokens(std::string text, const char* delimiters = " \t") {
  std::vector<std::string> out;
  char* position = nullptr;
  for (char* t = Wm3::nextToken(text.data(), delimiters, &position); t != nullptr;
       t = Wm3::nextToken(nullptr, delimiters, &position)) {
    out.emplace_back(t);
  }
  return out;
}

using Words = std::vector<std::string>;

}  // namespace

TEST(Wm3NextToken, QuotesBlanksAndCutText) {
  struct Case {
    const char* text;
    Words expected;
  } cases[] = {
      {"  a \tb  ", {"a", "b"}},
      {"", {}},
      {"   ", {}},
      {"\"C:\\Program Files\\Game\\updater.exe\" -check", {"C:\\Program Files\\Game\\updater.exe", "-check"}},
      {"\"a b\"c d", {"a b\"c "}},  // runs to the end, whose last character is dropped
      {"\"\" x", {"", "x"}},
      {"\"unterminated", {"unterminate"}},  // loses its last character
      {"\" x", {"\"", "x"}},                // a lone quote is a one-character token
      {"mid\"dle x", {"mid\"dle", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << c.text;
  EXPECT_EQ(tokens("a b\r\nc\n", " \r\n"), (Words{"a", "b", "c"}));
}

TEST(Wm3CommandLine, ArgumentsAndQueries) {
  Wm3::CommandLine p("\"C:\\Game Dir\\updater.exe\" -language de -check -language fr -edition");
  // Seven words and entry 0 make 8. Entry 0 keeps the opening quote but ends where the first word
  // was cut.
  ASSERT_EQ(p.getCount(), 8);
  EXPECT_STREQ(p.getArgument(0).getText(), "\"C:\\Game Dir\\updater.exe");
  EXPECT_STREQ(p.getArgument(1).getText(), "C:\\Game Dir\\updater.exe");

  std::string value;
  EXPECT_EQ(p.getValue("Language", value), 0);
  EXPECT_STREQ(p.lastError(), "option not found");
  EXPECT_EQ(p.getValue("language", value), 2);
  EXPECT_EQ(value, "de");
  EXPECT_EQ(p.getValue("edition", value), 0);  // last word
  EXPECT_STREQ(p.lastError(), "option requires an argument");
  EXPECT_FALSE(p.isUsed(7));
  EXPECT_EQ(p.hasFlag("check"), 4);
  EXPECT_EQ(p.hasFlag("check"), 0);
  EXPECT_EQ(p.getFilename(value), 1);
  EXPECT_EQ(value, "C:\\Game Dir\\updater.exe");
  // The repeated option is never looked at, so its value is a free word.
  EXPECT_EQ(p.getFilename(value), 6);
  EXPECT_EQ(value, "fr");
  EXPECT_FALSE(p.isUsed(5));
  EXPECT_EQ(p.getFilename(value), 0);
  EXPECT_STREQ(p.lastError(), "filename not found");
}

TEST(Wm3CommandLine, ValueMustNotBeAnOptionOrUsed) {
  Wm3::CommandLine p("u.exe -language -edition E");
  // The preset shows that a failed query leaves the caller's value alone; word 2 stays unused as
  // well.
  std::string value = "keep";
  EXPECT_EQ(p.getValue("language", value), 0);
  EXPECT_STREQ(p.lastError(), "option requires an argument");
  EXPECT_EQ(value, "keep");
  EXPECT_FALSE(p.isUsed(2));
  EXPECT_EQ(p.getValue("edition", value), 3);
  EXPECT_EQ(value, "E");
}

TEST(Wm3CommandLine, EmptyTextFailsEveryQuery) {
  Wm3::CommandLine p("");
  std::string value;
  EXPECT_EQ(p.getCount(), 0);
  EXPECT_EQ(p.hasFlag("check"), 0);
  EXPECT_EQ(p.getFilename(value), 0);
}

TEST(Wm3CommandLine, JoinedArgumentVectorGivesTheSameWords) {
  Words argv = {"/opt/My Game/updater", "-old_hashes", "", "-tag", "a\tb", "\"quoted", "plain"};
  std::string line = platform::joinArguments(argv);
  Wm3::CommandLine p(line.c_str());
  ASSERT_EQ(p.getCount(), static_cast<int>(argv.size()) + 1);
  for (std::size_t i = 0; i < argv.size(); ++i) {
    EXPECT_EQ(std::string(p.getArgument(static_cast<int>(i) + 1).getText()), argv[i]) << i;
  }
  // The option's value is an empty word, so only a preset that differs shows that it was really
  // stored.
  std::string value = "x";
  EXPECT_NE(p.getValue("old_hashes", value), 0);
  EXPECT_EQ(value, "");
}
