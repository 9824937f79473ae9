// The engine's sinks as the shell wires them: updater.log in the working
// directory and the application's error report.
#pragma once
#include <cstddef>
#include <string>

#include "app/applog.h"
#include "archive/install_form.h"
#include "engine/game_files.h"
#include "engine/sinks.h"
#include "platform/system_error.h"

namespace testing_support {

inline const engine::EngineSinks& appSinks() {
  static const engine::EngineSinks sinks{
      [](const std::string& line) { app::logLine(line); },
      [](const std::u16string& text) {
        // As a check run reports it: the system's text, then the text.
        const std::uint32_t code = platform::lastSystemError();
        app::logLineWide(platform::systemErrorText(code, 0) + u"\n" + text);
      }};
  return sinks;
}

// A game file written as install mode writes it in the executable: the
// engine's writeGameFile, reporting through appSinks.
inline bool writeGameFileToApp(const std::string& path, unsigned char* data, std::size_t size,
                               const archive::InstallPatterns& patterns) {
  return engine::writeGameFile(appSinks(), path, data, size, patterns);
}

}  // namespace testing_support
