/*
 * Holds what the parts of a run share: error reporting, the instance mutex and the sinks handed to
 * an engine. The options' fullUpdateMode decides whether a message may open a box or has to go to
 * the log.
 */
#include "shell/run.h"

#include "platform/message_box.h"
#include "platform/system_error.h"
#include "platform/time.h"
#include "updater_settings.h"

namespace shell {
namespace {
// Eleven attempts a second apart: about ten seconds for another updater to end.
constexpr int kMutexAttempts = 11;
constexpr unsigned kMutexRetryMs = 1000;
}  // namespace

void showError(const Run& run, const std::u16string& text) {
  // Read before anything else, because later system calls may overwrite the last error.
  std::uint32_t code = platform::lastSystemError();
  std::u16string message = platform::systemErrorText(code, run.languageId);
  // Language 0 asks for the system's own choice. If that gives nothing either, the message is just
  // the line break and the caller's text.
  if (message.empty() && run.languageId != 0) message = platform::systemErrorText(code, 0);
  message += u"\n";
  message += text;
  if (run.options.fullUpdateMode) {
    platform::showMessageBox(run.mainWindow, message, app::messageBoxTitle, platform::MessageBoxIcon::Error);
  } else {
    run.log.lineWide(message);
  }
}

bool acquireInstanceMutex(Run& run) {
  for (int attempt = 0; attempt < kMutexAttempts; ++attempt) {
    if (run.instanceLock.tryAcquire(settings::mutexName)) return true;
    // The pause follows every failed attempt, the last one included, so a refusal comes after 11 x
    // 1000 ms of sleeping.
    platform::sleepMs(kMutexRetryMs);
  }
  const std::u16string text = u"Another engine::Updater is still running. Exiting...";
  run.log.lineWide(text);
  if (run.options.fullUpdateMode) {
    platform::showMessageBox(nullptr, text, app::messageBoxTitle, platform::MessageBoxIcon::None);
  }
  return false;
}

void releaseInstanceMutex(Run& run) { run.instanceLock.release(); }

engine::EngineSinks engineSinks(Run& run) {
  return engine::EngineSinks{[&run](const std::string& line) { run.log.line(line); },
                             [&run](const std::u16string& text) { showError(run, text); }};
}

}  // namespace shell
