#include "formats/version_binding.h"

#include <vector>

#include "app/status.h"
#include "crypto/digest.h"
#include "formats/version_file.h"

namespace formats {

namespace binding {

using app::Status;

namespace {

constexpr std::size_t kDigestDigits = 64;
constexpr std::string_view kTextKey = "text=";

// Upper-case digits are refused: digests are compared as strings later, so one spelling has to
// hold.
bool isDigest(std::string_view value) {
  if (value.size() != kDigestDigits) return false;
  for (char c : value) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads exactly `count` digits with no sign or blank. On false `value` may hold the digits read
// before the fault.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// A pattern list as a record value: no blank, no control character.
std::string encodePatterns(const std::vector<std::string>& patterns) {
  // The "%" is escaped as well, as "%25", so that decoding is unambiguous. A blank becomes "%20"
  // and a CR "%0D"; either one raw would end the field or the line.
  static const char kHex[] = "0123456789ABCDEF";
  std::string value;
  for (char c : archive::patternListText(patterns)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '%') {
      value += '%';
      value += kHex[byte >> 4];
      value += kHex[byte & 15];
    } else {
      value += c;
    }
  }
  return value;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool decodePatterns(std::string_view value, std::vector<std::string>& patterns) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      text += value[i];
      continue;
    }
    // An escape cut off by the end of the value gives -1 and is refused. "%20" gives 2 * 16 + 0 =
    // 32, a blank.
    const int high = i + 1 < value.size() ? hexValue(value[i + 1]) : -1;
    const int low = i + 2 < value.size() ? hexValue(value[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    text += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // An empty value is refused; makeRecordLine leaves the field out when a list is empty.
  return !text.empty() && archive::readPatternList(text, patterns);
}

bool malformed(std::string* why, const char* what) {
  if (why != nullptr) *why = what;
  return false;
}

}  // namespace

bool findVersionLine(std::string_view text, int index, std::size_t& offset, std::string_view& line) {
  std::size_t at = 0;
  for (int number = 0;; ++number) {
    while (at < text.size() && text[at] == '\r') ++at;
    if (at == text.size()) return false;
    std::size_t end = text.find('\r', at);
    if (end == std::string_view::npos) end = text.size();
    std::size_t start = at;
    if (text[start] == '\n') ++start;
    if (number == index) {
      offset = start;
      line = text.substr(start, end - start);
      return true;
    }
    at = end;
  }
}

bool findRecordLine(std::string_view text, std::size_t& offset, std::string_view& line) {
  return findVersionLine(text, 4, offset, line);
}

// A line that does not start with "v" and a digit is no record at all. One that does but breaks a
// rule is malformed, so that it cannot pass as an unbound text where those are allowed.
RecordRead readRecord(std::string_view line, Record& record, std::string* why) {
  record = Record();
  const std::vector<std::string_view> parts = blankSeparatedTokens(line);
  if (parts.empty() || parts[0].size() < 2 || parts[0][0] != 'v' || parts[0][1] < '0' || parts[0][1] > '9') {
    return RecordRead::Absent;
  }
  // Clears the fields parsed before the fault, so a caller gets no half-filled record.
  auto bad = [&](const char* what) {
    malformed(why, what);
    record = Record();
    return RecordRead::Malformed;
  };
  if (parts[0] != kRecordVersion) return bad("unknown record version");
  bool seenFor = false, seenText = false, seenPrev = false, seenExpires = false, seenPlain = false,
       seenExec = false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    // The first "=" splits the field, so a value may hold further ones.
    const std::size_t equals = parts[i].find('=');
    if (equals == std::string_view::npos || equals == 0) return bad("field without a key");
    const std::string_view key = parts[i].substr(0, equals);
    const std::string_view value = parts[i].substr(equals + 1);
    // A known key may appear once; a repeated one makes the record malformed. An unknown key
    // matches no branch and is skipped.
    if (key == "for") {
      if (seenFor || value.empty()) return bad("for");
      seenFor = true;
      record.forName = std::string(value);
    } else if (key == "text") {
      if (seenText || !isDigest(value)) return bad("text");
      seenText = true;
      record.text = std::string(value);
    } else if (key == "prev") {
      if (seenPrev || !isDigest(value)) return bad("prev");
      seenPrev = true;
      record.prev = std::string(value);
    } else if (key == "expires") {
      if (seenExpires || !parseUtcDate(value, record.expiresAt)) return bad("expires");
      seenExpires = true;
      record.hasExpires = true;
    } else if (key == "plain") {
      if (seenPlain || !decodePatterns(value, record.patterns.plain)) return bad("plain");
      seenPlain = true;
    } else if (key == "exec") {
      if (seenExec || !decodePatterns(value, record.patterns.executable)) return bad("exec");
      seenExec = true;
    }
  }
  if (!seenFor) return bad("no for");
  if (!seenText) return bad("no text");
  return RecordRead::Valid;
}

std::string_view textOf(std::string_view buffer) {
  const std::size_t end = buffer.find('\0');
  return end == std::string_view::npos ? buffer : buffer.substr(0, end);
}

std::string textDigest(std::string_view text) {
  return crypto::digestToHex(crypto::sha256OfBuffer(text.data(), text.size()).data());
}

namespace {

// Where the value of the first field that starts with "text=" begins in the
// record line; npos when there is none or it has fewer than 64 characters.
std::size_t textValueAt(std::string_view line) {
  // The field must start the line or follow a blank, so "text=" within another value is passed
  // over. In "for=a text=..." it starts at 6 and its value at 11.
  for (std::size_t i = 0; i + kTextKey.size() <= line.size(); ++i) {
    if ((i == 0 || line[i - 1] == ' ') && line.substr(i, kTextKey.size()) == kTextKey) {
      const std::size_t at = i + kTextKey.size();
      return at + kDigestDigits > line.size() ? std::string_view::npos : at;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string boundDigest(std::string_view text) {
  std::size_t offset = 0;
  std::string_view line;
  if (!findRecordLine(text, offset, line)) return std::string();
  const std::size_t at = textValueAt(line);
  if (at == std::string_view::npos) return std::string();
  // Works on a copy, so the caller's text stays as it is. The zeros replace as many characters,
  // and all other bytes keep their places.
  std::string zeroed(text);
  zeroed.replace(offset + at, kDigestDigits, kDigestDigits, '0');
  return textDigest(zeroed);
}

std::int64_t utcSeconds(int year, int month, int day, int hour, int minute, int second) {
  // Days from the civil date (proleptic Gregorian calendar).
  const int y = year - (month <= 2 ? 1 : 0);
  // January and February count to the year before, so year 0 can give y = -1. The -399 makes the
  // division round down, to era -1.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yearOfEra = y - era * 400;
  // The year is counted from March, which puts the leap day last. The formula gives 0 days before
  // March, 31 before April and 61 before May.
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01.
  // That date gives 4 * 146097 + 135080 - 719468 = 0.
  const std::int64_t days = std::int64_t(era) * 146097 + dayOfEra - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// Takes "2024-05-01", meaning midnight UTC, or "2024-05-01T12:30:00Z". `seconds` is written only
// on success.
bool parseUtcDate(std::string_view text, std::int64_t& seconds) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (text.size() != 10 && text.size() != 20) return false;
  if (!digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day)) {
    return false;
  }
  if (text.size() == 20 &&
      (text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) ||
       text[16] != ':' || !digits(text, 17, 2, second) || text[19] != 'Z')) {
    return false;
  }
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month's range is tested before it indexes kDays. February allows 29 there, and the leap
  // test then refuses it for 1900 but not for 2000.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  seconds = utcSeconds(year, month, day, hour, minute, second);
  return true;
}

// forName, prev and expires go in as given. A blank in one would split the field on reading, so
// forName should have passed fitsRecord.
std::string makeRecordLine(const std::string& forName, const std::string& prev, const std::string& expires,
                           const archive::InstallPatterns& patterns) {
  std::string line = std::string(kRecordVersion) + " for=" + forName + " " + std::string(kTextKey) +
                     std::string(kDigestDigits, '0');
  if (!prev.empty()) line += " prev=" + prev;
  if (!expires.empty()) line += " expires=" + expires;
  if (!patterns.plain.empty()) line += " plain=" + encodePatterns(patterns.plain);
  if (!patterns.executable.empty()) line += " exec=" + encodePatterns(patterns.executable);
  return line;
}

bool bindText(std::string& text) {
  std::size_t offset = 0;
  std::string_view line;
  if (!findRecordLine(text, offset, line)) return false;
  // The same field boundDigest zeroes (a "text=" inside another field's
  // value is not it).
  const std::size_t at = textValueAt(line);
  if (at == std::string_view::npos) return false;
  // The old value does not enter the digest, so binding a bound text again changes nothing. Any
  // later edit to the text needs a new bindText.
  const std::string digest = boundDigest(text);
  if (digest.empty()) return false;
  text.replace(offset + at, kDigestDigits, digest);
  return true;
}

// An empty result means the text is accepted. `bound` tells only that a valid record was found and
// may be true although a later check refused the text.
std::u16string checkVersionText(std::string_view text, const Expectation& expectation, Record& record,
                                bool& bound) {
  // Digests here cover the bytes before the first 0 byte. bindText does not cut, so a text it
  // binds must hold no 0 byte to match.
  text = textOf(text);
  bound = false;
  std::size_t offset = 0;
  std::string_view line;
  std::string why;
  const RecordRead read = findRecordLine(text, offset, line) ? readRecord(line, record, &why)
                                                             : (record = Record(), RecordRead::Absent);
  if (read == RecordRead::Malformed) {
    return app::statusTextWide(Status::kEngineBadBindingRecord, {why});
  }
  bound = read == RecordRead::Valid;
  if (bound && record.forName != expectation.forName) {
    return app::statusTextWide(Status::kEngineForOtherEdition, {record.forName, expectation.forName});
  }
  // An older file is held to the digest that `prev` names, taken over the text as it stands, its
  // "text=" value included. Its own bound digest and expiry are not looked at.
  if (!expectation.newest) {
    if (expectation.prev.empty()) {
      if (expectation.allowUnbound) return std::u16string();
      return app::statusTextWide(Status::kEnginePredecessorNotNamed);
    }
    if (textDigest(text) != expectation.prev) {
      return app::statusTextWide(Status::kEngineOlderFileDiffers);
    }
    return std::u16string();
  }
  if (!bound) {
    if (expectation.allowUnbound) return std::u16string();
    return app::statusTextWide(Status::kEngineUnbound);
  }
  if (boundDigest(text) != record.text) {
    return app::statusTextWide(Status::kEngineNotWhole);
  }
  // The expiry moment itself counts as expired: "expires=2024-05-01" ends at 00:00:00 UTC of that
  // day.
  if (record.hasExpires && expectation.now >= record.expiresAt) {
    return app::statusTextWide(Status::kEngineExpired);
  }
  return std::u16string();
}

}  // namespace binding

}  // namespace formats
