/*
 * Writes watchdog.log through the open, log and close calls of Wm3, then reads the raw bytes back
 * and checks them. The fixture gives each of its tests an empty working directory, so the file
 * does not exist until a test creates it. The bytes go through decodeLog as little-endian UTF-16
 * and then through narrowAscii, so that a regex can match whole lines. The log is closed before it
 * is read. The last test needs no file and looks only at the category registry.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <regex>

#include "platform/time.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "wm3/logger.h"

using testing_support::readFileBytes;
using testing_support::ScopedTempCwd;

namespace {

// watchdog.log bytes (after an optional mark) as UTF-16 text.
std::u16string decodeLog(const std::string& bytes, std::size_t from) {
  std::u16string text;
  // Stops when fewer than two bytes remain, so an odd byte at the end drops out of the text
  // without notice.
  for (std::size_t i = from; i + 1 < bytes.size(); i += 2) {
    // The low byte comes first: FC 00 gives U+00FC. Without the unsigned casts a byte such as E4
    // would be negative and would set all the higher bits.
    text += char16_t(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return text;
}

// Gives exactly one char per UTF-16 unit, '#' for anything past ASCII, so the result's size can be
// used to count units.
std::string narrowAscii(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 128 ? static_cast<char>(c) : '#';
  return out;
}

class Wm3Logger : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, and before cwd_ is destroyed, so the log is no
  // longer open when the directory goes.
  void TearDown() override { Wm3::closeWatchdogLog(); }
  ScopedTempCwd cwd_;
};

}  // namespace

TEST_F(Wm3Logger, MarkIsWrittenOnlyWhenTheFileIsCreated) {
  ASSERT_TRUE(Wm3::openWatchdogLog());
  Wm3::logMessage("first %d", 1);
  Wm3::closeWatchdogLog();
  ASSERT_TRUE(Wm3::openWatchdogLog());
  Wm3::logError("second %s", "run");
  Wm3::closeWatchdogLog();

  std::string bytes = readFileBytes("watchdog.log");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFE);
  std::string text = narrowAscii(decodeLog(bytes, 2));
  // Both lines must be there, so the second open has to append. regex_match covers the whole text,
  // so nothing may stand before, between or after the two lines.
  std::regex line(R"(\d{14}\|\|first 1\r\n\d{14}\|\|second run\r\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  // The search starts behind the first mark and would find a second one written by the reopening.
  EXPECT_EQ(bytes.find("\xFF\xFE", 2), std::string::npos);
}

TEST_F(Wm3Logger, WideMessagesAndTheSevenGermanLetters) {
  ASSERT_TRUE(Wm3::openWatchdogLog());
  // E9 is not one of the seven mapped letters, so it is expected as '?' in the log.
  Wm3::logMessage("%s", "\xE4\xF6\xFC\xC4\xD6\xDC\xDF \xE9");
  Wm3::logErrorWide(u"wide %s %i", u"\u20ac", 5);
  Wm3::closeWatchdogLog();
  std::u16string text = decodeLog(readFileBytes("watchdog.log"), 2);
  EXPECT_NE(text.find(u"||\u00e4\u00f6\u00fc\u00c4\u00d6\u00dc\u00df ?\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"||wide \u20ac 5\r\n"), std::u16string::npos);
}

TEST_F(Wm3Logger, StampIsUtc) {
  ASSERT_TRUE(Wm3::openWatchdogLog());
  // The clock may pass to the next second around the log call, so a reading is taken on each side
  // and the stamp may equal either.
  platform::DateTime before = platform::utcTime();
  Wm3::logMessage("stamp");
  platform::DateTime after = platform::utcTime();
  Wm3::closeWatchdogLog();
  std::string text = narrowAscii(decodeLog(readFileBytes("watchdog.log"), 2));
  auto stampOf = [](const platform::DateTime& t) {
    char s[20];
    std::snprintf(s, sizeof s, "%04i%02i%02i%02i%02i%02i", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return std::string(s);
  };
  std::string stamp = text.substr(0, 14);
  EXPECT_TRUE(stamp == stampOf(before) || stamp == stampOf(after)) << stamp;
}

// What a process killed in the middle of a write leaves: the next process
// keeps it, completes a cut character and ends a cut line, so that its own
// lines stay UTF-16 and each begins a line.
TEST_F(Wm3Logger, ALineCutOffByAKilledProcessIsEndedBeforeTheNextLine) {
  auto utf16 = [](const std::string& text) {
    std::string bytes;
    // The braces append both chars, the zero included, which makes the little-endian UTF-16 form
    // of an ASCII character.
    for (char c : text) bytes += {c, '\0'};
    return bytes;
  };
  const std::string mark = "\xFF\xFE";
  const std::string whole = mark + utf16("20260101000000||whole\r\n");
  const std::string cut = mark + utf16("20260101000000||cut o");
  // For the cut within a character, the mark and 21 characters take 44 bytes and the lone "f"
  // makes 45. Opening has to add the missing zero byte and then CR LF, which gives 50. A line that
  // lost only its LF keeps its CR and gets a full CR LF after it.
  const struct {
    const char* what;
    std::string left;      // what the killed process left
    std::string repaired;  // what stands before the next process's first line
  } cases[] = {
      {"cut before the mark", "", mark},
      {"cut within the mark", "\xFF", mark},
      {"only the mark", mark, mark},
      {"whole lines", whole, whole},
      {"a line cut between characters", cut, cut + utf16("\r\n")},
      {"a line cut within a character", cut + "f", cut + utf16("f\r\n")},
      {"a line cut within its end", whole.substr(0, whole.size() - 2),
       whole.substr(0, whole.size() - 2) + utf16("\r\n")},
  };
  for (const auto& c : cases) {
    testing_support::writeFileBytes("watchdog.log", c.left);
    ASSERT_TRUE(Wm3::openWatchdogLog()) << c.what;
    Wm3::logMessage("next");
    Wm3::closeWatchdogLog();
    const std::string bytes = readFileBytes("watchdog.log");
    ASSERT_GE(bytes.size(), c.repaired.size()) << c.what;
    EXPECT_EQ(bytes.substr(0, c.repaired.size()), c.repaired) << c.what;
    const std::string next = narrowAscii(decodeLog(bytes, c.repaired.size()));
    // decodeLog would hide an odd last byte, so the byte count is compared as well: two bytes for
    // each decoded unit.
    EXPECT_EQ(bytes.size() - c.repaired.size(), 2 * next.size()) << c.what;
    EXPECT_TRUE(std::regex_match(next, std::regex(R"(\d{14}\|\|next\r\n)"))) << c.what << ": " << next;
  }
}

TEST_F(Wm3Logger, WidenTextReportsUnmappedBytes) {
  std::u16string wide;
  EXPECT_TRUE(Wm3::widenText("plain \xDF", wide));
  EXPECT_EQ(wide, u"plain \u00df");
  // A false result still delivers the whole text, with '?' for the unmapped byte, and replaces
  // what wide held before.
  EXPECT_FALSE(Wm3::widenText("caf\xE9", wide));
  EXPECT_EQ(wide, u"caf?");
}

// A log that cannot be opened drops the lines written meanwhile and nothing
// else: the process runs on, nothing is written elsewhere, and once the file
// can be opened the next logger's lines land there without the dropped ones.
TEST_F(Wm3Logger, WithoutAFileTheProcessRunsOnAndLinesDrop) {
  namespace fs = std::filesystem;
  fs::create_directory("watchdog.log");  // cannot be opened as a file
  EXPECT_FALSE(Wm3::openWatchdogLog());
  Wm3::logMessage("dropped");
  Wm3::logErrorWide(u"dropped");
  EXPECT_TRUE(fs::is_directory("watchdog.log"));
  EXPECT_TRUE(fs::is_empty("watchdog.log"));
  // The only entry is the directory made above, so no substitute log was created beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);

  // The directory has to go first, because it occupies the name the log file needs.
  ASSERT_TRUE(testing_support::removeTree("watchdog.log"));
  ASSERT_TRUE(Wm3::openWatchdogLog());
  Wm3::logMessage("kept");
  Wm3::closeWatchdogLog();
  const std::string bytes = readFileBytes("watchdog.log");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const std::string text = narrowAscii(decodeLog(bytes, 2));
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{14}\|\|kept\r\n)"))) << text;
}

TEST(Wm3LogCategory, OneDefaultCategoryAtLevelTwo) {
  Wm3::LogCategory& c = Wm3::defaultLogCategory();
  EXPECT_STREQ(c.name.getText(), "default");
  EXPECT_EQ(c.level, 2);
  // An ASSERT, because the next check indexes the list. That entry must be the very object
  // defaultLogCategory() returns, not an equal copy.
  ASSERT_EQ(Wm3::logCategories().getQuantity(), 1);
  EXPECT_EQ(Wm3::logCategories()[0], &c);
  EXPECT_EQ(c.index, 0);
}
