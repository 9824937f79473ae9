#include "app/applog.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/system_error.h"
#include "platform/time.h"
#include "app/options.h"
#include "app/state.h"

namespace app {

std::atomic<bool> logTruncatePending{true};
platform::DateTime (*logClock)() = platform::localTime;

namespace {
constexpr const char* kLogFileName = "updater.log";
constexpr std::size_t kWidenLimit = 511;
}  // namespace

void logLine(std::string text) {
  if (logTruncatePending.exchange(false)) {
    if (std::FILE* f = platform::openFile(kLogFileName, "wb")) std::fclose(f);
  }
  std::FILE* f = platform::openFile(kLogFileName, "ab");
  if (f == nullptr) return;
  platform::DateTime t = logClock();
  char stamp[32];
  int n = std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d ", t.month % 100, t.day % 100,
                        t.year % 100, t.hour % 100, t.minute % 100, t.second % 100);
  std::string line(stamp, static_cast<std::size_t>(n));
  line += text;
  line += "\r\n";
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

void logLineWide(const std::u16string& text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (char16_t c : text) narrow += c < 256 ? static_cast<char>(c) : '?';
  logLine(std::move(narrow));
}

void showError(const std::u16string& text) {
  std::uint32_t code = platform::lastSystemError();
  std::u16string message = platform::systemErrorText(code, languageId);
  if (message.empty() && languageId != 0) message = platform::systemErrorText(code, 0);
  message += u"\n";
  message += text;
  if (options.fullUpdateMode) {
    platform::showMessageBox(mainWindow, message, messageBoxTitle, platform::MessageBoxIcon::Error);
  } else {
    logLineWide(message);
  }
}

std::u16string widen(const char* text) {
  std::u16string wide;
  for (const char* p = text; p != nullptr && *p != 0 && wide.size() < kWidenLimit; ++p) {
    wide += char16_t(static_cast<unsigned char>(*p));
  }
  return wide;
}

}  // namespace app
