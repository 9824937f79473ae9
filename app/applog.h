// The application log updater.log.
#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "platform/time.h"

namespace app {

// Title of every message box of the system.
inline constexpr const char16_t* messageBoxTitle = u"Ostrane Smart Updater";

// Set until the first logLine of the process, which empties the file. Any
// thread: CancelCheckVersion logs from the host's thread while a check runs.
extern std::atomic<bool> logTruncatePending;

// Where the time stamps of updater.log come from: the local time. Tests set a
// clock of their own before logging; the main thread only.
extern platform::DateTime (*logClock)();

// Appends "MM/DD/YY hh:mm:ss " + text + "\r\n" (local time) to updater.log in
// the working directory; opens and closes the file for every line. Never fails
// visibly: a line that cannot be written is lost.
void logLine(std::string text);

// Characters below 256 become the byte of the same value, others '?'.
void logLineWide(const std::u16string& text);

// The log sink a run owns: its lines go to updater.log as logLine writes them
// (one file of the working directory, emptied by the first line of the process
// whoever writes it). The thread that drives the run.
class UpdaterLog {
 public:
  void line(std::string text) const { logLine(std::move(text)); }
  void lineWide(const std::u16string& text) const { logLineWide(text); }
};

// Byte to character of the same code (platform::widenBytes), up to the first
// 0 byte and at most 511 characters.
std::u16string widen(const char* text);

}  // namespace app
