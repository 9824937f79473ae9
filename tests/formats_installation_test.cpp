// An installation's identity and what both sides make of it: the record's
// `for`, the mark file's name, the version path, and which `for` a record
// can carry.
#include <gtest/gtest.h>

#include <string>

#include "formats/installation.h"
#include "formats/version_binding.h"

using formats::Installation;

namespace {

TEST(FormatsInstallation, ForNameJoinsEditionAndEndowment) {
  EXPECT_EQ((Installation{"Gold", "de-1_x"}.forName()), "Gold.de-1_x");
  EXPECT_EQ((Installation{"E.check-R3", "W"}.forName()), "E.check-R3.W");
  // The record the builder writes names it as the updater expects it.
  formats::binding::Record record;
  ASSERT_EQ(formats::binding::readRecord(
                formats::binding::makeRecordLine(Installation{"E", "W"}.forName(), "", ""), record),
            formats::binding::RecordRead::Valid);
  EXPECT_EQ(record.forName, "E.W");
}

// One plain file name in the working directory, whatever the options hold.
TEST(FormatsInstallation, MarkFileNameEscapesAllButLettersDigitsDashAndUnderscore) {
  const struct {
    Installation installation;
    const char* name;
  } cases[] = {
      {{"Gold", "de-1_x"}, "update_mark.Gold.de-1_x"},
      {{"../x", "a\\b:c"}, "update_mark.%2e%2e%2fx.a%5cb%3ac"},
      {{"E.", "W "}, "update_mark.E%2e.W%20"},
      {{"\xe9", ""}, "update_mark.%e9.%00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.installation.markFileName(), c.name) << c.name;
}

// The build's default format, and the rules a publisher's format is held to.
TEST(FormatsInstallation, VersionPathFillsTheTwoPlaceholdersOfAServerPath) {
  const Installation installation{"A", "B"};
  std::string path;
  ASSERT_TRUE(installation.versionPath("/qm24/versions/version.%s.%s.txt.bin", path));
  EXPECT_EQ(path, "/qm24/versions/version.A.B.txt.bin");
  ASSERT_TRUE(installation.versionPath("/v/%s/%s/%s.bin", path));  // a third stays as it is
  EXPECT_EQ(path, "/v/A/B/%s.bin");
  ASSERT_TRUE((Installation{std::string(240, 'e'), "W"}.versionPath("/%s.%s", path)));  // never cut
  EXPECT_EQ(path.size(), 243u);
  for (const char* format : {"/only.%s.bin", "/none.bin", "relative/%s.%s", ""}) {
    path = "before";
    EXPECT_FALSE(installation.versionPath(format, path)) << format;
    EXPECT_EQ(path, "") << format;
  }
  // The path, not the format, must start at the root.
  EXPECT_TRUE((Installation{"/E", "W"}.versionPath("%s.%s", path)));
  EXPECT_EQ(path, "/E.W");
}

TEST(FormatsInstallation, ARecordCarriesNoBlankLineBreakOrEqualsSignInItsFor) {
  for (const char* fit : {"E.W", "Gold.de-1_x", ".", "E.check-R1.W"})
    EXPECT_TRUE(formats::fitsRecord(fit)) << fit;
  for (const char* unfit : {"", "E .W", "E.W=1", "E\r\n.W", "E.\nW", "E\r.W"})
    EXPECT_FALSE(formats::fitsRecord(unfit)) << unfit;
}

}  // namespace
