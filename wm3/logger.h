// The support library's logger: time-stamped UTF-16LE lines in watchdog.log,
// mirrored to the debugger output.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

#include "wm3/array.h"
#include "wm3/string.h"

#if defined(__GNUC__)
#define WM3_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define WM3_PRINTF(f, a)
#endif

namespace Wm3 {

struct LogCategory {
  String name;
  int level = 0;
  int index = 0;
};

// The one category ("default", level 2) and the registry it is listed in.
LogCategory& defaultLogCategory();
TArray<LogCategory*>& logCategories();

// The logger on watchdog.log.
class Logger {
 public:
  explicit Logger(std::FILE* stream) : stream_(stream) {}
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  // Appends the line as UTF-16LE, flushes, and sends it to the debugger output.
  void write(const std::u16string& line);

 private:
  std::FILE* stream_;
};

// Opens watchdog.log in the working directory for appending (a new or empty
// file gets the mark FF FE; a last line that a killed process cut off is
// completed and ended first) and makes it the current logger. False: no
// logger, lines drop.
bool openWatchdogLog();
// Releases the current logger object; later lines are dropped.
void closeWatchdogLog();

void logError(const char* format, ...) WM3_PRINTF(1, 2);
void logMessage(const char* format, ...) WM3_PRINTF(1, 2);
void logErrorWide(const char16_t* format, ...);
void logAtLevel(int level, const char* format, va_list arguments) WM3_PRINTF(2, 0);
void writeLogLine(const std::u16string& message);

// Byte to character; the seven German letters of the Western code page above
// 0x7F keep their code, every other such byte becomes '?' (result false).
bool widenText(const char* text, std::u16string& wide);

}  // namespace Wm3
