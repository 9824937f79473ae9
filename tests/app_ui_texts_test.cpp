#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/status.h"
#include "app/ui_texts.h"

namespace {

using app::UiText;
using app::uiTexts;

class UiTextsTest : public ::testing::Test {
 protected:
  void SetUp() override { app::resetUiTexts(); }
  void TearDown() override { app::resetUiTexts(); }
  static std::uint16_t load(const std::string& code) {
    app::resetUiTexts();
    return app::loadUiTexts(code);
  }
};

TEST_F(UiTextsTest, LanguageCodesIgnoreCaseAndUnknownCodesAreNeutral) {
  const struct {
    const char* code;
    std::uint16_t id;
  } cases[] = {{"de", 7},   {"DE", 7},   {"", 7},   {"en", 9},  {"fr", 12},     {"Fr", 12},
               {"rm", 512}, {"RM", 512}, {"it", 0}, {"deu", 0}, {"english", 0}, {"d", 0}};
  for (const auto& c : cases) EXPECT_EQ(app::languageIdForCode(c.code), c.id) << "code '" << c.code << "'";
}

// Until texts are loaded, and again after a reset, every entry holds its
// built-in text and the language is the neutral one.
TEST_F(UiTextsTest, ResetPutsTheBuiltInTextsBack) {
  auto expectBuiltIn = [](const char* when) {
    for (std::size_t i = 0; i < app::kUiTextCount; ++i) {
      EXPECT_EQ(uiTexts[i], app::builtInUiText(static_cast<UiText>(i))) << when << ": entry " << i;
      EXPECT_NE(uiTexts[i], u"") << when << ": entry " << i;
    }
  };
  expectBuiltIn("before loading");
  load("fr");
  ASSERT_NE(uiTexts[app::TEXT_PLAY], app::builtInUiText(app::TEXT_PLAY));
  app::resetUiTexts();
  expectBuiltIn("after a reset");
  EXPECT_EQ(std::u16string(app::builtInUiText(app::kUiTextCount)), u"");
}

// The texts' source file: the language ids of its header row and, per text,
// its strings in those languages (UTF-8).
struct TextSource {
  std::vector<std::uint16_t> languages;
  std::vector<std::vector<std::string>> rows;
};

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  std::string field;
  while (std::getline(stream, field, '\t')) fields.push_back(field);
  return fields;
}

bool readTextSource(TextSource& source) {
  std::ifstream in(UPDATER_UI_TEXTS_SOURCE, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = splitTabs(line);
    if (fields.size() < 3) return false;
    if (fields[0] == "id") {
      for (std::size_t i = 2; i < fields.size(); ++i)
        source.languages.push_back(std::uint16_t(std::stoi(fields[i])));
    } else {
      source.rows.emplace_back(fields.begin() + 2, fields.end());
    }
  }
  return !source.languages.empty();
}

// UTF-8 to UTF-16 for the characters the texts use (no surrogates needed).
std::u16string fromUtf8(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += char16_t(c);
      i += 1;
    } else if ((c & 0xe0) == 0xc0) {
      out += char16_t(((c & 0x1f) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3f));
      i += 2;
    } else {
      out += char16_t(((c & 0x0f) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3f) << 6) |
                      (static_cast<unsigned char>(text[i + 2]) & 0x3f));
      i += 3;
    }
  }
  return out;
}

// Placeholders ("%1" .. "%9") of a text, in order.
std::vector<std::string> placeholdersOf(const std::u16string& text) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == u'%' && text[i + 1] >= u'1' && text[i + 1] <= u'9') {
      found.push_back({'%', static_cast<char>(text[i + 1])});
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Every language code loads the table of its language, or the neutral table
// when its language has none, and every string of that table as the program
// finds it equals the texts' source. The same test runs on Windows, where
// the strings come from the program's string-table resources, and on POSIX,
// where they come from the compiled-in table: so both agree, row by row.
// Loading one language after another replaces every entry.
TEST_F(UiTextsTest, EveryLanguageLoadsItsTableOrTheNeutralOne) {
  TextSource source;
  if (!readTextSource(source)) GTEST_SKIP() << "texts' source file not readable here";
  ASSERT_EQ(source.rows.size(), app::kUiTextCount);
  const struct {
    const char* code;
    std::uint16_t language;
    std::uint16_t table;  // the language whose table serves it
  } cases[] = {{"de", 7, 7},     {"fr", 12, 12}, {"en", 9, 0},   {"rm", 512, 512}, {"it", 0, 0},
               {"RM", 512, 512}, {"", 7, 7},     {"Fr", 12, 12}, {"deu", 0, 0},    {"DE", 7, 7}};
  std::set<std::uint16_t> tablesServed;
  for (const auto& c : cases) {
    EXPECT_EQ(app::loadUiTexts(c.code), c.language) << "code '" << c.code << "'";
    const auto column = std::find(source.languages.begin(), source.languages.end(), c.table);
    ASSERT_NE(column, source.languages.end()) << "no column for language " << c.table;
    tablesServed.insert(c.table);
    for (std::size_t i = 0; i < app::kUiTextCount; ++i) {
      const std::u16string expected =
          fromUtf8(source.rows[i][static_cast<std::size_t>(column - source.languages.begin())]);
      EXPECT_EQ(uiTexts[i], expected) << "code '" << c.code << "' entry " << i;
    }
  }
  // Every table of the source is the one some language code loads.
  EXPECT_EQ(tablesServed, std::set<std::uint16_t>(source.languages.begin(), source.languages.end()));
}

// A translation keeps the placeholders of the neutral text, and a status
// whose text the user reads in his language has the placeholders of its
// table text in every language: an argument is never dropped or invented by
// the choice of language.
TEST_F(UiTextsTest, PlaceholdersSurviveTranslation) {
  TextSource source;
  if (!readTextSource(source)) GTEST_SKIP() << "texts' source file not readable here";
  ASSERT_EQ(source.rows.size(), app::kUiTextCount);
  for (std::size_t row = 0; row < source.rows.size(); ++row) {
    const std::vector<std::string> neutral = placeholdersOf(fromUtf8(source.rows[row][0]));
    for (std::size_t column = 1; column < source.languages.size(); ++column) {
      EXPECT_EQ(placeholdersOf(fromUtf8(source.rows[row][column])), neutral)
          << "entry " << row << " language " << source.languages[column];
    }
  }
  for (std::size_t s = 0; s < static_cast<std::size_t>(app::Status::kCount); ++s) {
    const app::StatusEntry& entry = app::statusEntry(static_cast<app::Status>(s));
    if (entry.uiText < 0) continue;
    ASSERT_LT(static_cast<std::size_t>(entry.uiText), source.rows.size()) << "status " << s;
    std::u16string text;
    for (const char* p = entry.text; *p != 0; ++p) text += char16_t(static_cast<unsigned char>(*p));
    for (std::size_t column = 0; column < source.languages.size(); ++column) {
      EXPECT_EQ(placeholdersOf(fromUtf8(source.rows[static_cast<std::size_t>(entry.uiText)][column])),
                placeholdersOf(text))
          << "status " << s << " language " << source.languages[column];
    }
  }
}

}  // namespace
