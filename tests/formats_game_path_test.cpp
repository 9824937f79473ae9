// Which game paths the formats may name: inside the game directory, and the
// same file on every system (engine_install_game_files_test shows the
// writer refusing the others).
#include <gtest/gtest.h>

#include "formats/game_path.h"

using formats::isGamePathInside;
using formats::isSafeGamePath;

namespace {

TEST(FormatsGamePath, InsideTheGameDirectoryWhicheverSeparator) {
  for (const char* path : {"../x.txt", "a/../../x.txt", "a\\..\\..\\x.txt", "..", "a/..", "/abs/x.txt",
                           "\\x.txt", "C:x.txt", "c:/x.txt", "C:\\x.txt", "", "a/../b.exe"}) {
    EXPECT_FALSE(isGamePathInside(path)) << path;
    EXPECT_FALSE(isSafeGamePath(path)) << path;
  }
  for (const char* path : {"a/b.txt", "a..b/c", "..a/b", "a/b..", "x"})
    EXPECT_TRUE(isGamePathInside(path)) << path;
}

TEST(FormatsGamePath, SafeNamesAreNoDevicesAndEndInNoDotOrBlank) {
  for (const char* path : {"con",      "CON.txt", "data/nul.txt", "Aux",         "aux.tar.gz", "com1",
                           "COM9.dat", "lpt1",    "Lpt9.log",     "prn",         "nul .txt",   "conin$",
                           "data/x:s", "a:b",     "x.",           "data./x.txt", "x ",         "dir /x.txt",
                           "a//b",     "a/./b",   "a/",           "bad\r\nname", "tab\tname"})
    EXPECT_FALSE(isSafeGamePath(path)) << path;
  for (const char* path :
       {"console.txt", "com10", "lpt", "nully/x.txt", "data/con_x.txt", ".hidden", "a.b.c", "a\\b.txt", "x"})
    EXPECT_TRUE(isSafeGamePath(path)) << path;
}

TEST(FormatsGamePath, ComAndLptWithDigitZeroOrASuperscriptDigitAreDevices) {
  const struct {
    const char* path;
    bool device;
  } cases[] = {
      {"COM0", true},
      {"lpt0.txt", true},
      {"data/Com0 .log", true},
      {"com\xC2\xB9", true},             // superscript one
      {"LPT\xC2\xB2.dat", true},         // superscript two
      {"x/lPt\xC2\xB3  .tar.gz", true},  // superscript three, blanks before the dot
      {"COM\xC2\xB2\xC2\xB3", false},    // two digits
      {"com\xC2\xB4", false},            // an acute accent, no digit
      {"lpt\xE2\x81\xB4", false},        // superscript four: no device
      {"com\xC2\xB9x", false},
      {"\xC2\xB9"
       "com",
       false},
      {"com00", false},
      {"lpt10", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeGamePath(c.path), !c.device) << c.path;
}

}  // namespace
