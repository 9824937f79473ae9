/*
 * Keeps the user-visible texts in one global array that starts with built-in wording and is
 * overwritten entry by entry from a string table. loadUiTexts maps the language code to an id,
 * tries that language's table, then the neutral one. Nothing locks the array, so loading or
 * resetting must not overlap with readers.
 */
#include "app/ui_texts.h"

#include <vector>

#include "platform/resources.h"

namespace app {

namespace {

// Rows follow the order of UiText; one left out would leave a null pointer at the end, which
// builtInTexts cannot turn into a string.
constexpr const char16_t* kBuiltIn[kUiTextCount] = {
    u"checking version...",
    u"new updater",
    u"play",
    u"error",
    u"packets",
    u"skip",
    u"no connection",
    u"failed temp file",
    u"failed updater",
    u"fail down updater",
    u"fail file update",
    u"no data",
    u"remain",
};

std::array<std::u16string, kUiTextCount> builtInTexts() {
  std::array<std::u16string, kUiTextCount> texts;
  for (std::size_t i = 0; i < kUiTextCount; ++i) texts[i] = kBuiltIn[i];
  return texts;
}

// The texts are strings 0 to 12, which lie in string block 1.
constexpr unsigned kTextBlock = 1;
constexpr std::uint16_t kNeutralLanguage = 0;

struct LanguageCode {
  const char* code;
  std::uint16_t id;
};
// Codes must be lower case here, since equalsIgnoringCase folds only the text.
constexpr LanguageCode kLanguages[] = {{"de", 7}, {"en", 9}, {"fr", 12}, {"rm", 512}};

bool equalsIgnoringCase(const std::string& text, const char* code) {
  std::size_t i = 0;
  for (; i < text.size() && code[i] != 0; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != code[i]) return false;
  }
  // Both must end together: "deu" has a letter left over and "d" stops early, so neither matches
  // "de".
  return i == text.size() && code[i] == 0;
}

}  // namespace

std::array<std::u16string, kUiTextCount> uiTexts = builtInTexts();

const char16_t* builtInUiText(UiText entry) { return entry < kUiTextCount ? kBuiltIn[entry] : u""; }

std::uint16_t languageIdForCode(const std::string& code) {
  const std::string chosen = code.empty() ? std::string("de") : code;
  for (const LanguageCode& language : kLanguages) {
    if (equalsIgnoringCase(chosen, language.code)) return language.id;
  }
  return kNeutralLanguage;
}

std::uint16_t loadUiTexts(const std::string& languageCode) {
  const std::uint16_t languageId = languageIdForCode(languageCode);
  std::vector<std::u16string> strings;
  if (!platform::loadStringTable(languageId, kTextBlock, strings) &&
      !platform::loadStringTable(kNeutralLanguage, kTextBlock, strings)) {
    return languageId;
  }
  // Skipped entries keep what they held, so a second load without resetUiTexts can mix languages.
  for (std::size_t i = 0; i < kUiTextCount && i < strings.size(); ++i) {
    if (!strings[i].empty() && strings[i].size() <= kUiTextMaxLength) uiTexts[i] = strings[i];
  }
  return languageId;
}

void resetUiTexts() { uiTexts = builtInTexts(); }

}  // namespace app
