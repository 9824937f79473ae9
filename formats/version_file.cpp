#include "formats/version_file.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/status.h"

namespace formats {

namespace {

constexpr std::string_view kMagic = "MagicVersionFile";

// Splits the text into its lines: maximal runs without CR, with a leading LF
// dropped from each.
class LineReader {
 public:
  // A null pointer reads as an empty text and so gives no lines; a string_view must not be built
  // from null.
  explicit LineReader(const char* text) : rest_(text == nullptr ? "" : text) {}

  bool next(std::string_view& line) {
    while (!rest_.empty() && rest_.front() == '\r') rest_.remove_prefix(1);
    if (rest_.empty()) return false;
    const std::size_t end = rest_.find('\r');
    line = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
    // The LF left over from a CR LF pair is what makes an empty line possible: "a\r\n\r\nb" gives
    // "a", "" and "b", while "a\r\rb" gives only "a" and "b". A text ending in CR LF therefore
    // yields one last empty line.
    if (!line.empty() && line.front() == '\n') line.remove_prefix(1);
    return true;
  }

 private:
  std::string_view rest_;
};

// The leading decimal number of a text, as atoi reads it (leading blanks and
// a sign allowed); out-of-range values stop at the 64-bit limits.
std::int64_t leadingNumber64(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tests before multiplying, so the sum never overflows; once at INT64_MAX the value stays
    // there through further digits.
    value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
  }
  return negative ? -value : value;
}

// The same, stopping at the int limits.
int leadingNumber(std::string_view text) {
  const std::int64_t value = leadingNumber64(text);
  return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value);
}

void fail(VersionRecord& record, const char* what, int line) {
  record.failed = true;
  record.parseErrorText =
      app::statusTextWide(app::Status::kEngineBadVersionFile, {what, std::to_string(line)});
}

}  // namespace

// Only the space character separates; a tab stays inside its token. The views point into the
// caller's text, which must outlive them.
std::vector<std::string_view> blankSeparatedTokens(std::string_view line) {
  std::vector<std::string_view> result;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    result.push_back(line.substr(start, i - start));
  }
  return result;
}

namespace {

// The lines of the text into the record; the closed packets, in file order,
// into `closed`. False at a format error (the record says which).
bool readLines(const char* text, VersionRecord& record, std::vector<PacketEntry>& closed) {
  LineReader reader(text);
  std::string_view line;
  int lineNumber = 0;
  bool packetOpen = false;
  int packetCounter = 0;
  PacketEntry packet;
  for (; reader.next(line); ++lineNumber) {
    if (lineNumber == 0) {
      if (line != kMagic) {
        fail(record, "no magic", lineNumber);
        return false;
      }
    } else if (lineNumber == 1) {
      const std::size_t blank = line.find(' ');
      // A blank in first place would mean an empty digest. Only the first blank splits the line,
      // so later ones stay in the URL.
      if (blank == std::string_view::npos || blank == 0) {
        fail(record, "no space", lineNumber);
        return false;
      }
      record.updaterDigest = std::string(line.substr(0, blank));
      record.updaterUrl = std::string(line.substr(blank + 1));
      const std::size_t slash = record.updaterUrl.rfind('/');
      if (slash == std::string::npos) {
        fail(record, "no slash", lineNumber);
        return false;
      }
      record.updaterFileName = record.updaterUrl.substr(slash + 1);
    } else if (lineNumber == 2) {
      // Rules out the blanks and sign leadingNumber would accept, so the number is never negative.
      // Text after the digits is ignored: "12x" gives 12.
      if (line.empty() || line.front() < '0' || line.front() > '9') {
        fail(record, "update number", lineNumber);
        return false;
      }
      record.updateNumber = leadingNumber(line);
    } else if (lineNumber == 3) {
      record.previousVersionName = std::string(line);
    } else if (lineNumber == 4) {
      // Ignored.
    } else if (!line.empty() && packetOpen) {
      // The whole line is the name, blanks included; even a line of blanks alone counts as a name
      // and does not close the packet.
      packet.files.emplace_back(line);
    } else if (!line.empty()) {
      const std::vector<std::string_view> parts = blankSeparatedTokens(line);
      // No tokens here means the line holds only blanks.
      if (parts.empty()) {
        fail(record, "no paket hash", lineNumber);
        return false;
      }
      if (parts.size() < 2) {
        fail(record, "no paket url", lineNumber);
        return false;
      }
      // Starts afresh, since the previous packet was moved from when it closed.
      packet = PacketEntry();
      packet.digest = std::string(parts[0]);
      packet.url = std::string(parts[1]);
      packet.size = parts.size() > 2 ? leadingNumber64(parts[2]) : 0;
      packet.archiveDigest = parts.size() > 3 ? std::string(parts[3]) : std::string();
      packet.index = packetCounter++;
      packetOpen = true;
    } else if (packetOpen) {
      packetOpen = false;
      closed.push_back(std::move(packet));
    }
  }
  if (lineNumber < 5) {
    fail(record, "short file", lineNumber);
    return false;
  }
  if (packetOpen) {
    fail(record, "end of file", lineNumber);
    return false;
  }
  return true;
}

}  // namespace

bool readUpdateNumber(const char* text, int& number) {
  LineReader reader(text);
  std::string_view line;
  for (int lineNumber = 0; lineNumber <= 2; ++lineNumber) {
    if (!reader.next(line)) return false;
    if (lineNumber == 0 && line != kMagic) return false;
    if (lineNumber == 1 && (line.find(' ') == std::string_view::npos || line.front() == ' ')) return false;
  }
  if (line.empty() || line.front() < '0' || line.front() > '9') return false;
  number = leadingNumber(line);
  return true;
}

VersionRecord readVersionText(const char* text, std::vector<PacketEntry>& packets) {
  VersionRecord record;
  packets.clear();
  // The result can be dropped because fail() has already marked the record.
  readLines(text, record, packets);
  return record;
}

std::string versionHeaderLines(int updateNumber, const std::string& previousName,
                               const std::string& recordLine) {
  // With an empty name and record line, 7 becomes "7\r\n\r\n\r\n", which still reads back as three
  // lines because each LF keeps its empty line apart.
  return std::to_string(updateNumber) + "\r\n" + previousName + "\r\n" + recordLine + "\r\n";
}

std::string packetBlockText(const std::string& digest, const std::string& url, std::uint64_t size,
                            const std::vector<std::string>& files, const std::string& archiveDigest) {
  std::string text = digest + " " + url + " " + std::to_string(size);
  if (!archiveDigest.empty()) text += " " + archiveDigest;
  text += "\r\n";
  for (const std::string& file : files) text += file + "\r\n";
  // This empty line closes the block; without it the next block's header would be read as a file
  // name.
  text += "\r\n";
  return text;
}

}  // namespace formats
