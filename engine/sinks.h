// Where the engine reports: the lines updater.log gets and the errors the
// user is to see. The engine never writes the log or shows anything itself;
// whoever runs it decides (the shell: updater.log and its message box).
#pragma once
#include <functional>
#include <string>

namespace engine {

struct EngineSinks {
  // One updater.log line, without its time stamp and line end; none: dropped.
  std::function<void(const std::string&)> log;
  // An error for the user (a directory that could not be created); none: dropped.
  std::function<void(const std::u16string&)> error;

  // REQUIRES: the thread that uses the engine (the one that steps the Updater).
  void logLine(const std::string& line) const {
    if (log) log(line);
  }
  void showError(const std::u16string& text) const {
    if (error) error(text);
  }
};

}  // namespace engine
