// The install patterns: the glob over game paths, the pattern lists a
// publisher gives, and the form a file gets from them and its name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/install_form.h"

namespace {

// Many rows differ from a neighbour in one detail, so a failure points at one rule. "*a*b" on
// "xaxbxab" needs a retry: the first "b" found leaves "xab" over, so the star must reach on to the
// last one. "bin?game" has no "/", so it is compared with the name "game" alone and fails.
TEST(InstallForm, GlobMatches) {
  struct Row {
    const char* pattern;
    const char* path;
    bool matches;
  } rows[] = {
      // Without "/": the file's name, at any depth.
      {"*.sh", "play.sh", true},
      {"*.sh", "scripts/deep/run.sh", true},
      {"*.sh", "play.sh.bak", false},
      {"*.sh", "sh", false},
      {"*.sh", ".sh", true},
      {"*", "any/thing", true},
      {"game", "bin/game", true},
      {"game", "bin/game2", false},
      {"?ame", "bin/game", true},
      {"?ame", "bin/ame", false},
      {"g*m*e", "gmmme", true},
      {"g*m*e", "gmmmex", false},
      {"*a*b", "xaxbxab", true},
      // Case counts.
      {"*.SH", "play.sh", false},
      {"Game", "game", false},
      // With "/": the whole path, component by component; "*" and "?" stay
      // within one component.
      {"bin/*", "bin/game", true},
      {"bin/*", "bin/sub/game", false},
      {"bin/*", "other/bin/game", false},
      {"bin/*", "bin", false},
      {"*/game", "bin/game", true},
      {"*/game", "a/b/game", false},
      {"b?n/*.so", "bin/libx.so", true},
      {"bin?game", "bin/game", false},
      {"run me/x", "run me/x", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(archive::matchesPattern(row.pattern, row.path), row.matches) << row.pattern << " " << row.path;
  }
}

// Empty text is a valid empty list, but an empty entry beside a ";" spoils the whole list, as do a
// slash at either end, a doubled slash and a control character such as a tab.
TEST(InstallForm, PatternLists) {
  struct Row {
    const char* text;
    bool fit;
    std::vector<std::string> patterns;
  } rows[] = {
      {"", true, {}},
      {"*.sh", true, {"*.sh"}},
      {"*.sh;bin/*;run me", true, {"*.sh", "bin/*", "run me"}},
      {";", false, {}},
      {"*.sh;", false, {}},
      {"a;;b", false, {}},
      {"/bin/*", false, {}},
      {"bin/", false, {}},
      {"bin//x", false, {}},
      {"a\tb", false, {}},
      {"a\rb", false, {}},
  };
  for (const Row& row : rows) {
    // Old content shows that the list is replaced in each case: a text that does not fit must
    // leave it empty, not as it was and not half read.
    std::vector<std::string> patterns = {"left over"};
    EXPECT_EQ(archive::readPatternList(row.text, patterns), row.fit) << row.text;
    EXPECT_EQ(patterns, row.patterns) << row.text;
    // A list that fits must turn back into exactly the text it came from.
    if (row.fit) {
      EXPECT_EQ(archive::patternListText(patterns), row.text);
    }
  }
}

TEST(InstallForm, FormOfAFile) {
  const archive::InstallPatterns patterns{{"*.sh", "bin/*"}, {"bin/*"}};
  struct Row {
    const char* path;
    bool plain, executable;
  } rows[] = {
      {"play.sh", true, false},     {"bin/game", true, true},  {"bin/x/game", false, false},
      {"data/a.dat", false, false}, {"Game.EXE", true, false}, {"bin/tool.DLL", true, true},
  };
  for (const Row& row : rows) {
    const archive::FileForm form = archive::installedFormOf(patterns, row.path);
    EXPECT_EQ(form.plain, row.plain) << row.path;
    EXPECT_EQ(form.executable, row.executable) << row.path;
  }
  // Without patterns: the name rule alone; an executable pattern alone
  // leaves the file scrambled.
  EXPECT_FALSE(archive::installedFormOf({}, "play.sh").plain);
  EXPECT_TRUE(archive::installedFormOf({}, "a/b.Exe").plain);
  // The first list is empty here, so "*.sh" acts as an executable pattern alone.
  const archive::FileForm execOnly = archive::installedFormOf({{}, {"*.sh"}}, "play.sh");
  EXPECT_FALSE(execOnly.plain);
  EXPECT_TRUE(execOnly.executable);

  // The buffer is changed in place. Under play.sh it must stay as it is; the same bytes under
  // data/play.txt, which no pattern or ending covers, must then come out different.
  std::string bytes = "#!/bin/sh\n";
  archive::toInstalledForm(patterns, "play.sh", reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  EXPECT_EQ(bytes, "#!/bin/sh\n");
  archive::toInstalledForm(patterns, "data/play.txt", reinterpret_cast<unsigned char*>(bytes.data()),
                           bytes.size());
  EXPECT_NE(bytes, "#!/bin/sh\n");
}

}  // namespace
