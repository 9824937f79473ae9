#include "shell/run.h"

#include "platform/message_box.h"
#include "platform/system_error.h"

namespace shell {

void showError(const Run& run, const std::u16string& text) {
  std::uint32_t code = platform::lastSystemError();
  std::u16string message = platform::systemErrorText(code, run.languageId);
  if (message.empty() && run.languageId != 0) message = platform::systemErrorText(code, 0);
  message += u"\n";
  message += text;
  if (run.options.fullUpdateMode) {
    platform::showMessageBox(run.mainWindow, message, app::messageBoxTitle, platform::MessageBoxIcon::Error);
  } else {
    run.log.lineWide(message);
  }
}

EngineSinks engineSinks(Run& run) {
  return EngineSinks{[&run](const std::string& line) { run.log.line(line); },
                     [&run](const std::u16string& text) { showError(run, text); }};
}

}  // namespace shell
