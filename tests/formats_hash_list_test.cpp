// Hash lists as written and read: the quoting of names with blanks, and the
// syntax errors that stop the reading, with the list and the line they name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/hash_list.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

using formats::HashListEntry;

namespace {

std::vector<std::string> namesOf(const std::vector<HashListEntry>& entries) {
  std::vector<std::string> names;
  for (const HashListEntry& entry : entries) names.push_back(entry.name);
  return names;
}

TEST(FormatsHashList, NamesWithBlanksOrALeadingQuoteAreQuotedAndReadBackWhole) {
  testing_support::ScopedTempCwd cwd;
  const std::string d(64, 'd');
  EXPECT_EQ(formats::hashListLine(d, "data/file"), d + " data/file\r\n");
  EXPECT_EQ(formats::hashListLine(d, "data/file name.txt"), d + " \"data/file name.txt\"\r\n");
  EXPECT_EQ(formats::hashListLine(d, "\"quoted"), d + " \"\"quoted\"\r\n");
  testing_support::writeFileBytes("list.txt", formats::hashListLine(d, "data/file") +
                                                  formats::hashListLine("e", "data/file name.txt") +
                                                  formats::hashListLine("f", "\"quoted") +
                                                  // Tokens after the name are ignored.
                                                  d + " \"a b\" extra\r\n");
  std::vector<HashListEntry> entries;
  app::Report fault;
  ASSERT_TRUE(formats::readHashList("list.txt", entries, fault));
  EXPECT_TRUE(fault.ok());
  EXPECT_EQ(namesOf(entries),
            (std::vector<std::string>{"data/file", "data/file name.txt", "\"quoted", "a b"}));
  EXPECT_EQ(entries[1].digest, "e");
  EXPECT_FALSE(formats::readHashList("missing.txt", entries, fault));
  EXPECT_TRUE(fault.ok());
}

TEST(FormatsHashList, SyntaxErrorsNameTheListAndTheLineAndKeepTheLinesBefore) {
  testing_support::ScopedTempCwd cwd;
  const std::string a(64, 'a');
  struct Case {
    std::string text, message;
    std::size_t kept;
  } cases[] = {
      {a + " a.txt\r\n\r\n" + a + " a.txt\r\n",
       "Syntax Error: no hash found in old_hashes 'old.txt' at line 2", 1},
      {a + " a.txt\r\n   \r\n", "Syntax Error: no hash found in old_hashes 'old.txt' at line 2", 1},
      {a + " a.txt\r\n" + a + " b.txt\r\n" + a + "\r\n",
       "Syntax Error: no filename found in old_hashes 'old.txt' at line 3", 2},
      // A line longer than 2047 characters is read in pieces; the line end
      // after the first piece is a line of its own.
      {std::string(2047, 'f') + "\n", "Syntax Error: no filename found in old_hashes 'old.txt' at line 1", 0},
      {a + " a.txt\r\n" + a + " ../x.txt\r\n",
       "Syntax Error: filename '../x.txt' is not a safe game path in old_hashes 'old.txt' at line 2", 1},
  };
  for (const Case& c : cases) {
    testing_support::writeFileBytes("old.txt", c.text);
    std::vector<HashListEntry> entries;
    app::Report fault;
    ASSERT_TRUE(formats::readHashList("old.txt", entries, fault));
    EXPECT_EQ(fault.text(), c.message) << c.text.substr(0, 90);
    EXPECT_EQ(entries.size(), c.kept) << c.text.substr(0, 90);
  }
}

}  // namespace
