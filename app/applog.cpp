/*
 * Appends time-stamped lines to updater.log, opening and closing the file for each, and turns byte
 * text into wide text. Wide lines are narrowed first and then take the same path, so they share
 * the one flag that empties the file.
 */
#include "app/applog.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/time.h"
#include "platform/unicode.h"

namespace app {

std::atomic<bool> logTruncatePending{true};
platform::DateTime (*logClock)() = platform::localTime;

namespace {
constexpr const char* kLogFileName = "updater.log";
constexpr std::size_t kWidenLimit = 511;
}  // namespace

void logLine(std::string text) {
  // exchange gives true to one caller only, so the file is emptied once however many threads log.
  if (logTruncatePending.exchange(false)) {
    if (std::FILE* f = platform::openFile(kLogFileName, "wb")) std::fclose(f);
  }
  std::FILE* f = platform::openFile(kLogFileName, "ab");
  if (f == nullptr) return;
  platform::DateTime t = logClock();
  char stamp[32];
  // The remainders cut 2024 to 24 and bound each field, so the stamp fits and n is its real
  // length.
  int n = std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d ", t.month % 100, t.day % 100,
                        t.year % 100, t.hour % 100, t.minute % 100, t.second % 100);
  std::string line(stamp, static_cast<std::size_t>(n));
  line += text;
  line += "\r\n";
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

void logLineWide(const std::u16string& text) { logLine(platform::narrowToBytes(text)); }

std::u16string widen(const char* text) {
  if (text == nullptr) return std::u16string();
  const char* end = std::find(text, text + kWidenLimit, '\0');  // stops at the first 0 byte
  return platform::widenBytes(std::string_view(text, static_cast<std::size_t>(end - text)));
}

}  // namespace app
