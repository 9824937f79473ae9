/*
 * Checks a single path component against the naming limits of Windows and builds a key under which
 * names that differ only in case come out equal. Both jobs rest on one strict UTF-8 decoder: the
 * validity check stops at the first sequence it rejects, while the key builder copies the rejected
 * byte and goes on. For the key, each decoded code point up to U+FFFF is looked up in a sorted
 * table of case runs and encoded again. Nothing here keeps state between calls; the table is
 * constant.
 */
#include "platform/file_names.h"

#include <cstdint>

namespace platform {

namespace {

// Works on ASCII alone and ignores the locale, so the bytes of a multi-byte UTF-8 sequence pass
// through unchanged.
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// One UTF-8 sequence at `at`: its code point and length, or false when the
// bytes there are not UTF-8.
bool decodeUtf8(std::string_view text, std::size_t at, char32_t& code, std::size_t& length) {
  // The caller must keep `at` below text.size(), as this byte is read unchecked. After a false
  // return `code` and `length` may hold partial values and must not be used.
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    code = lead;
    length = 1;
    return true;
  }
  // The smallest code point that needs a sequence of this length; a smaller result is an overlong
  // form.
  char32_t least = 0;
  // The lead bytes 0xC0 and 0xC1 are left out because they could only begin overlong forms of
  // ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return false;
  }
  // Written as a subtraction from the size, which cannot wrap because `at` lies inside the text.
  // It keeps the loop from reading past a sequence that is cut short.
  if (text.size() - at < length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes (0x03 << 6) | 0x29 =
    // 0xE9.
    code = (code << 6) | (next & 0x3F);
  }
  // The lead byte alone does not settle these cases: E0 80 80 gives 0, below 0x800; F4 90 80 80
  // gives 0x110000, above the limit; ED A0 80 gives the surrogate 0xD800.
  return code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// REQUIRES: c is at most 0xFFFF, since there is no four-byte form here; windowsCaseKey checks this
// before the call. U+20AC, for example, takes the last branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The simple upper-case mappings of the Basic Multilingual Plane (Unicode
// 14) as runs: from `first` to `last` every `step`-th code point maps to
// itself plus `delta`.
struct UpperRun {
  char16_t first;
  char16_t last;
  // Must not be zero, as simpleUpper divides by it. A step of 2 serves alphabets where upper and
  // lower case alternate.
  std::uint8_t step;
  // Signed and wider than 16 bits: the table holds negative distances as well as some, such as
  // 42319, that a 16-bit signed value cannot hold.
  std::int32_t delta;
};

// Runs must stay in ascending order and must not overlap, because simpleUpper gives up at the
// first run that begins beyond its code point. A run added out of order could hide itself or
// others.
constexpr UpperRun kUpperRuns[] = {
    {0x0061, 0x007A, 1, -32},    {0x00B5, 0x00B5, 1, 743},   {0x00E0, 0x00F6, 1, -32},
    {0x00F8, 0x00FE, 1, -32},    {0x00FF, 0x00FF, 1, 121},   {0x0101, 0x012F, 2, -1},
    {0x0131, 0x0131, 1, -232},   {0x0133, 0x0137, 2, -1},    {0x013A, 0x0148, 2, -1},
    {0x014B, 0x0177, 2, -1},     {0x017A, 0x017E, 2, -1},    {0x017F, 0x017F, 1, -300},
    {0x0180, 0x0180, 1, 195},    {0x0183, 0x0185, 2, -1},    {0x0188, 0x0188, 1, -1},
    {0x018C, 0x018C, 1, -1},     {0x0192, 0x0192, 1, -1},    {0x0195, 0x0195, 1, 97},
    {0x0199, 0x0199, 1, -1},     {0x019A, 0x019A, 1, 163},   {0x019E, 0x019E, 1, 130},
    {0x01A1, 0x01A5, 2, -1},     {0x01A8, 0x01A8, 1, -1},    {0x01AD, 0x01AD, 1, -1},
    {0x01B0, 0x01B0, 1, -1},     {0x01B4, 0x01B6, 2, -1},    {0x01B9, 0x01B9, 1, -1},
    {0x01BD, 0x01BD, 1, -1},     {0x01BF, 0x01BF, 1, 56},    {0x01C5, 0x01C5, 1, -1},
    {0x01C6, 0x01C6, 1, -2},     {0x01C8, 0x01C8, 1, -1},    {0x01C9, 0x01C9, 1, -2},
    {0x01CB, 0x01CB, 1, -1},     {0x01CC, 0x01CC, 1, -2},    {0x01CE, 0x01DC, 2, -1},
    {0x01DD, 0x01DD, 1, -79},    {0x01DF, 0x01EF, 2, -1},    {0x01F2, 0x01F2, 1, -1},
    {0x01F3, 0x01F3, 1, -2},     {0x01F5, 0x01F5, 1, -1},    {0x01F9, 0x021F, 2, -1},
    {0x0223, 0x0233, 2, -1},     {0x023C, 0x023C, 1, -1},    {0x023F, 0x0240, 1, 10815},
    {0x0242, 0x0242, 1, -1},     {0x0247, 0x024F, 2, -1},    {0x0250, 0x0250, 1, 10783},
    {0x0251, 0x0251, 1, 10780},  {0x0252, 0x0252, 1, 10782}, {0x0253, 0x0253, 1, -210},
    {0x0254, 0x0254, 1, -206},   {0x0256, 0x0257, 1, -205},  {0x0259, 0x0259, 1, -202},
    {0x025B, 0x025B, 1, -203},   {0x025C, 0x025C, 1, 42319}, {0x0260, 0x0260, 1, -205},
    {0x0261, 0x0261, 1, 42315},  {0x0263, 0x0263, 1, -207},  {0x0265, 0x0265, 1, 42280},
    {0x0266, 0x0266, 1, 42308},  {0x0268, 0x0268, 1, -209},  {0x0269, 0x0269, 1, -211},
    {0x026A, 0x026A, 1, 42308},  {0x026B, 0x026B, 1, 10743}, {0x026C, 0x026C, 1, 42305},
    {0x026F, 0x026F, 1, -211},   {0x0271, 0x0271, 1, 10749}, {0x0272, 0x0272, 1, -213},
    {0x0275, 0x0275, 1, -214},   {0x027D, 0x027D, 1, 10727}, {0x0280, 0x0280, 1, -218},
    {0x0282, 0x0282, 1, 42307},  {0x0283, 0x0283, 1, -218},  {0x0287, 0x0287, 1, 42282},
    {0x0288, 0x0288, 1, -218},   {0x0289, 0x0289, 1, -69},   {0x028A, 0x028B, 1, -217},
    {0x028C, 0x028C, 1, -71},    {0x0292, 0x0292, 1, -219},  {0x029D, 0x029D, 1, 42261},
    {0x029E, 0x029E, 1, 42258},  {0x0345, 0x0345, 1, 84},    {0x0371, 0x0373, 2, -1},
    {0x0377, 0x0377, 1, -1},     {0x037B, 0x037D, 1, 130},   {0x03AC, 0x03AC, 1, -38},
    {0x03AD, 0x03AF, 1, -37},    {0x03B1, 0x03C1, 1, -32},   {0x03C2, 0x03C2, 1, -31},
    {0x03C3, 0x03CB, 1, -32},    {0x03CC, 0x03CC, 1, -64},   {0x03CD, 0x03CE, 1, -63},
    {0x03D0, 0x03D0, 1, -62},    {0x03D1, 0x03D1, 1, -57},   {0x03D5, 0x03D5, 1, -47},
    {0x03D6, 0x03D6, 1, -54},    {0x03D7, 0x03D7, 1, -8},    {0x03D9, 0x03EF, 2, -1},
    {0x03F0, 0x03F0, 1, -86},    {0x03F1, 0x03F1, 1, -80},   {0x03F2, 0x03F2, 1, 7},
    {0x03F3, 0x03F3, 1, -116},   {0x03F5, 0x03F5, 1, -96},   {0x03F8, 0x03F8, 1, -1},
    {0x03FB, 0x03FB, 1, -1},     {0x0430, 0x044F, 1, -32},   {0x0450, 0x045F, 1, -80},
    {0x0461, 0x0481, 2, -1},     {0x048B, 0x04BF, 2, -1},    {0x04C2, 0x04CE, 2, -1},
    {0x04CF, 0x04CF, 1, -15},    {0x04D1, 0x052F, 2, -1},    {0x0561, 0x0586, 1, -48},
    {0x10D0, 0x10FA, 1, 3008},   {0x10FD, 0x10FF, 1, 3008},  {0x13F8, 0x13FD, 1, -8},
    {0x1C80, 0x1C80, 1, -6254},  {0x1C81, 0x1C81, 1, -6253}, {0x1C82, 0x1C82, 1, -6244},
    {0x1C83, 0x1C84, 1, -6242},  {0x1C85, 0x1C85, 1, -6243}, {0x1C86, 0x1C86, 1, -6236},
    {0x1C87, 0x1C87, 1, -6181},  {0x1C88, 0x1C88, 1, 35266}, {0x1D79, 0x1D79, 1, 35332},
    {0x1D7D, 0x1D7D, 1, 3814},   {0x1D8E, 0x1D8E, 1, 35384}, {0x1E01, 0x1E95, 2, -1},
    {0x1E9B, 0x1E9B, 1, -59},    {0x1EA1, 0x1EFF, 2, -1},    {0x1F00, 0x1F07, 1, 8},
    {0x1F10, 0x1F15, 1, 8},      {0x1F20, 0x1F27, 1, 8},     {0x1F30, 0x1F37, 1, 8},
    {0x1F40, 0x1F45, 1, 8},      {0x1F51, 0x1F57, 2, 8},     {0x1F60, 0x1F67, 1, 8},
    {0x1F70, 0x1F71, 1, 74},     {0x1F72, 0x1F75, 1, 86},    {0x1F76, 0x1F77, 1, 100},
    {0x1F78, 0x1F79, 1, 128},    {0x1F7A, 0x1F7B, 1, 112},   {0x1F7C, 0x1F7D, 1, 126},
    {0x1FB0, 0x1FB1, 1, 8},      {0x1FBE, 0x1FBE, 1, -7205}, {0x1FD0, 0x1FD1, 1, 8},
    {0x1FE0, 0x1FE1, 1, 8},      {0x1FE5, 0x1FE5, 1, 7},     {0x214E, 0x214E, 1, -28},
    {0x2170, 0x217F, 1, -16},    {0x2184, 0x2184, 1, -1},    {0x24D0, 0x24E9, 1, -26},
    {0x2C30, 0x2C5F, 1, -48},    {0x2C61, 0x2C61, 1, -1},    {0x2C65, 0x2C65, 1, -10795},
    {0x2C66, 0x2C66, 1, -10792}, {0x2C68, 0x2C6C, 2, -1},    {0x2C73, 0x2C73, 1, -1},
    {0x2C76, 0x2C76, 1, -1},     {0x2C81, 0x2CE3, 2, -1},    {0x2CEC, 0x2CEE, 2, -1},
    {0x2CF3, 0x2CF3, 1, -1},     {0x2D00, 0x2D25, 1, -7264}, {0x2D27, 0x2D27, 1, -7264},
    {0x2D2D, 0x2D2D, 1, -7264},  {0xA641, 0xA66D, 2, -1},    {0xA681, 0xA69B, 2, -1},
    {0xA723, 0xA72F, 2, -1},     {0xA733, 0xA76F, 2, -1},    {0xA77A, 0xA77C, 2, -1},
    {0xA77F, 0xA787, 2, -1},     {0xA78C, 0xA78C, 1, -1},    {0xA791, 0xA793, 2, -1},
    {0xA794, 0xA794, 1, 48},     {0xA797, 0xA7A9, 2, -1},    {0xA7B5, 0xA7C3, 2, -1},
    {0xA7C8, 0xA7CA, 2, -1},     {0xA7D1, 0xA7D1, 1, -1},    {0xA7D7, 0xA7D9, 2, -1},
    {0xA7F6, 0xA7F6, 1, -1},     {0xAB53, 0xAB53, 1, -928},  {0xAB70, 0xABBF, 1, -38864},
    {0xFF41, 0xFF5A, 1, -32}

};

// U+0103 lies in the run 0x0101 to 0x012F at distance 2, a multiple of the step, and becomes
// U+0102. U+0102 lies at distance 1, is passed over and comes back as it is, as does a code point
// between two runs.
char32_t simpleUpper(char32_t c) {
  if (c > 0xFFFF) return c;
  for (const UpperRun& run : kUpperRuns) {
    if (c < run.first) break;
    if (c <= run.last && (c - run.first) % run.step == 0) return char32_t(std::int32_t(c) + run.delta);
  }
  return c;
}

// "con .txt" is cut at the first dot to "con ", loses the blank and matches as "CON". ".con"
// leaves an empty stem and is no device.
bool isDeviceName(std::string_view component) {
  // Without a dot find gives npos, and substr then takes the whole component.
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string name;
  for (char c : stem) name += upperAscii(c);
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" ||
      name == "CONOUT$") {
    return true;
  }
  // At least one byte must follow the prefix, so a plain "COM" or "LPT" is not a device name.
  if (name.size() < 4 || (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "LPT") != 0)) return false;
  const std::string_view number = std::string_view(name).substr(3);
  // Only a single digit counts: "COM10" has two bytes here and falls through to the superscripts,
  // which are two bytes each in UTF-8, and matches none.
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  // The superscript digits 1, 2 and 3 (U+00B9, U+00B2, U+00B3).
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

// The checks are independent, so "aux." is reported both as a device name and for its trailing
// dot. An empty component gets the `empty` fault alone.
NameFaults componentNameFaults(std::string_view component) {
  NameFaults faults;
  faults.empty = component.empty();
  faults.trailingDotOrBlank = !component.empty() && (component.back() == '.' || component.back() == ' ');
  for (char c : component) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // in the comparison below.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) faults.controlCharacter = true;
    if (c == ':') faults.colon = true;
    if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*' || c == '\\') {
      faults.windowsCharacter = true;
    }
  }
  faults.invalidUtf8 = !isValidUtf8(component);
  faults.deviceName = isDeviceName(component);
  return faults;
}

// Empty text is valid. Each successful decode gives a length of at least 1, so the loop moves on.
bool isValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    std::size_t length = 0;
    if (!decodeUtf8(text, at, code, length)) return false;
    at += length;
  }
  return true;
}

std::string windowsCaseKey(std::string_view name) {
  std::string key;
  // Only a first estimate, as a mapping can change the encoded length: U+0250 takes two bytes, its
  // upper case U+2C6F three.
  key.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    char32_t code = 0;
    std::size_t length = 0;
    const bool decoded = decodeUtf8(name, at, code, length);
    // Skips just the rejected byte, so decoding resumes at the next one: FF 61 becomes FF 41, with
    // the letter still mapped.
    if (!decoded) length = 1;
    if (decoded && code <= 0xFFFF) {
      appendUtf8(key, simpleUpper(code));
    } else {
      // Takes rejected bytes and also whole sequences above U+FFFF, both copied unchanged.
      key.append(name.substr(at, length));
    }
    at += length;
  }
  return key;
}

}  // namespace platform
