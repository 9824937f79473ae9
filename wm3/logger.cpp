#include "wm3/logger.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/time.h"
#include "platform/unicode.h"
#include "wm3/wide_format.h"

namespace Wm3 {

namespace {
constexpr const char* kLogFileName = "watchdog.log";

std::unique_ptr<Logger>& currentLogger() {
  static std::unique_ptr<Logger> logger;
  return logger;
}

LogCategory& registerDefaultCategory() {
  static LogCategory category{String("default"), 2, 0};
  category.index = logCategories().append(&category);
  return category;
}

// Registered during static initialisation, like the original single category.
LogCategory& gDefaultCategory = defaultLogCategory();

WM3_PRINTF(1, 0) std::string formatNarrow(const char* format, va_list arguments) {
  va_list measure;
  va_copy(measure, arguments);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return std::string();
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}
}  // namespace

TArray<LogCategory*>& logCategories() {
  static TArray<LogCategory*> categories(1, 1);
  return categories;
}

LogCategory& defaultLogCategory() {
  static LogCategory& category = registerDefaultCategory();
  return category;
}

Logger::~Logger() { std::fclose(stream_); }

void Logger::write(const std::u16string& line) {
  std::string bytes;
  bytes.reserve(line.size() * 2);
  for (char16_t c : line) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  std::fwrite(bytes.data(), 1, bytes.size(), stream_);
  std::fflush(stream_);
  platform::debugOutput(line);
}

namespace {

// A process ended in the middle of a line (killed, or the disk full) leaves
// the file without the line's end, perhaps even within a character (an odd
// length). What it left is kept; the character is completed with a high byte
// of 0 (the logger's characters are nearly all below 256), half a mark with
// its other half, and the line is ended, so that the lines that follow stay
// UTF-16 and begin on lines of their own.
void endCutOffLine(std::FILE* stream, std::int64_t size) {
  char tail[4] = {};
  const std::size_t count = size < 4 ? static_cast<std::size_t>(size) : 4;
  if (std::fseek(stream, -static_cast<long>(count), SEEK_END) != 0 ||
      std::fread(tail, 1, count, stream) != count) {
    return;
  }
  std::string end(tail, count);
  std::string repair;
  if (size % 2 != 0) repair += size == 1 ? '\xFE' : '\0';
  end += repair;
  const std::int64_t repaired = size + static_cast<std::int64_t>(repair.size());
  const std::string lineEnd("\r\0\n\0", 4);
  if (repaired > 2 && (end.size() < 4 || end.compare(end.size() - 4, 4, lineEnd) != 0)) repair += lineEnd;
  // A stream that was read from is positioned before it is written to, also
  // when there is nothing to add (the C runtime of Windows loses the next
  // write otherwise).
  std::fseek(stream, 0, SEEK_END);
  if (repair.empty()) return;
  std::fwrite(repair.data(), 1, repair.size(), stream);
  std::fflush(stream);
}

}  // namespace

bool openWatchdogLog() {
  const std::int64_t size = platform::fileSize(kLogFileName);  // -1: there is none
  std::FILE* stream = platform::openFile(kLogFileName, "ab+");
  if (stream == nullptr) return false;
  if (size <= 0) {
    // Created now, or cut off before its mark was written.
    const unsigned char mark[2] = {0xFF, 0xFE};
    std::fwrite(mark, 1, 2, stream);
    std::fflush(stream);
  } else {
    endCutOffLine(stream, size);
  }
  currentLogger() = std::make_unique<Logger>(stream);
  return true;
}

void closeWatchdogLog() { currentLogger().reset(); }

void logAtLevel(int level, const char* format, va_list arguments) {
  if (level > gDefaultCategory.level) return;
  std::u16string wide;
  widenText(formatNarrow(format, arguments).c_str(), wide);
  writeLogLine(wide);
}

void logError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  logAtLevel(0, format, arguments);
  va_end(arguments);
}

void logMessage(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  logAtLevel(2, format, arguments);
  va_end(arguments);
}

void logErrorWide(const char16_t* format, ...) {
  if (gDefaultCategory.level < 0) return;
  va_list arguments;
  va_start(arguments, format);
  std::u16string message = formatWide(format, arguments);
  va_end(arguments);
  writeLogLine(message);
}

void writeLogLine(const std::u16string& message) {
  Logger* logger = currentLogger().get();
  if (logger == nullptr) return;
  platform::DateTime t = platform::utcTime();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04i%02i%02i%02i%02i%02i", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::u16string line = platform::widenBytes(stamp);
  line += u"||";
  line += message;
  line += u"\r\n";
  logger->write(line);
}

bool widenText(const char* text, std::u16string& wide) {
  wide.clear();
  bool exact = true;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p != nullptr && *p != 0; ++p) {
    unsigned char c = *p;
    switch (c) {
      case 0xC4:
      case 0xD6:
      case 0xDC:
      case 0xDF:
      case 0xE4:
      case 0xF6:
      case 0xFC:
        wide += char16_t(c);
        break;
      default:
        if (c < 0x80) {
          wide += char16_t(c);
        } else {
          wide += u'?';
          exact = false;
        }
    }
  }
  return exact;
}

}  // namespace Wm3
