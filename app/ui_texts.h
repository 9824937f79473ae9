// The texts the user sees, in the language the option language chooses.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace app {

enum UiText : std::size_t {
  TEXT_CHECKING_VERSION = 0,
  TEXT_NEW_UPDATER,
  TEXT_PLAY,
  TEXT_ERROR,
  TEXT_PACKETS,
  TEXT_SKIP,
  TEXT_NO_CONNECTION,
  TEXT_FAILED_TEMP_FILE,
  TEXT_FAILED_UPDATER,
  TEXT_FAIL_DOWN_UPDATER,
  TEXT_FAIL_FILE_UPDATE,
  TEXT_NO_DATA,
  TEXT_REMAIN,
  kUiTextCount
};

// Longest text an entry takes from a string table (characters).
inline constexpr std::size_t kUiTextMaxLength = 99;

// Each entry holds its built-in text ("no data", ...) until loadUiTexts
// replaces it from the string table of the chosen language.
extern std::array<std::u16string, kUiTextCount> uiTexts;

// The built-in text of an entry.
const char16_t* builtInUiText(UiText entry);

// languageId for a language code (compared ignoring case): "de" 7, "en" 9,
// "fr" 12, "rm" 512; an empty code counts as "de"; anything else 0.
std::uint16_t languageIdForCode(const std::string& code);

// Replaces every entry by the string of the same number in the table of the
// language with the given code (the neutral table when the language has none
// of its own). A string that is missing or longer than kUiTextMaxLength leaves
// the entry as it is. Returns the language's id (languageIdForCode), which the
// run keeps for system messages. Before any check runs or any window exists:
// the table is read-only afterwards.
std::uint16_t loadUiTexts(const std::string& languageCode);

// Puts the built-in texts back.
void resetUiTexts();

}  // namespace app
