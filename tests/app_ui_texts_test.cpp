#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

TEST_F(UiTextsTest, BeforeLoadingEveryEntryHoldsItsBuiltInText) {
  EXPECT_EQ(uiTexts[app::TEXT_NO_DATA], u"no data");
  EXPECT_EQ(uiTexts[app::TEXT_CHECKING_VERSION], u"checking version...");
  EXPECT_EQ(uiTexts[app::TEXT_REMAIN], u"remain");
  for (std::size_t i = 0; i < app::kUiTextCount; ++i) {
    EXPECT_EQ(uiTexts[i], app::builtInUiText(static_cast<UiText>(i)));
  }
}

TEST_F(UiTextsTest, LoadingChoosesTheLanguageTable) {
  const struct {
    const char* code;
    std::uint16_t id;
    UiText entry;
    const char16_t* text;
  } cases[] = {
      {"de", 7, app::TEXT_SKIP, u"Überspringen"},
      {"", 7, app::TEXT_CHECKING_VERSION, u"Überprüfe Version"},
      {"de", 7, app::TEXT_NO_DATA, u"Es wurden keine gültigen Daten empfangen."},
      {"fr", 12, app::TEXT_REMAIN, u"rem."},
      {"fr", 12, app::TEXT_NO_CONNECTION, u"Aucune connexion n'a pu être établie avec le serveur."},
      {"fr", 12, app::TEXT_FAIL_DOWN_UPDATER, u"Erreur lors du téléchargement du nouvel Updater."},
      {"RM", 512, app::TEXT_CHECKING_VERSION, u"Cumparegliar versiun"},
      {"rm", 512, app::TEXT_FAILED_TEMP_FILE, u"Errur en connex cun l'allontanaziun da datoteca Temprär."},
      {"it", 0, app::TEXT_PLAY, u"Play"},
      {"it", 0, app::TEXT_NO_DATA, u"No data were received."},
      {"en", 9, app::TEXT_PACKETS, u"Pakets"},
      {"en", 9, app::TEXT_REMAIN, u"Remaining"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(load(c.code), c.id) << "code '" << c.code << "'";
    EXPECT_EQ(uiTexts[c.entry], c.text) << "code '" << c.code << "' entry " << c.entry;
  }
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

// Every string of every table as the program finds it equals its source, so
// the compiled tables cannot drift from the texts' one source.
TEST_F(UiTextsTest, EveryLoadedTextMatchesTheTextSource) {
  TextSource source;
  if (!readTextSource(source)) GTEST_SKIP() << "texts' source file not readable here";
  ASSERT_EQ(source.rows.size(), app::kUiTextCount);
  const struct {
    const char* code;
    std::uint16_t table;
  } languages[] = {{"it", 0}, {"de", 7}, {"fr", 12}, {"rm", 512}};
  for (const auto& language : languages) {
    std::size_t column = 0;
    while (column < source.languages.size() && source.languages[column] != language.table) ++column;
    ASSERT_LT(column, source.languages.size()) << "no column for language " << language.table;
    load(language.code);
    for (std::size_t i = 0; i < app::kUiTextCount; ++i) {
      EXPECT_EQ(uiTexts[i], fromUtf8(source.rows[i][column]))
          << "language " << language.table << " entry " << i;
    }
  }
}

}  // namespace
