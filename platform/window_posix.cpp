// The progress window on a terminal: for a system without a display. The texts
// go to standard error (standard output carries the run's results), the bar is
// drawn in characters, and Enter typed on the terminal presses the button.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/unicode.h"
#include "platform/window.h"

namespace platform {

namespace {

constexpr int kBarCharacters = 30;

std::string oneLine(const std::u16string& text) {
  std::string line = utf16ToUtf8(text);
  for (std::size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at)) {
    line.replace(at, 1, ", ");
  }
  if (line.size() >= 2 && line.compare(line.size() - 2, 2, ", ") == 0) line.resize(line.size() - 2);
  return line;
}

class TerminalProgressWindow final : public ProgressWindowUi {
 public:
  TerminalProgressWindow(const WindowSetup& setup, WindowEvents& events)
      : events_(events),
        visible_(setup.showCommand != 0),
        interactive_(visible_ && isatty(STDIN_FILENO) == 1),
        redraw_(visible_ && isatty(STDERR_FILENO) == 1),
        periodMs_(setup.timerMs) {
    if (visible_) {
      write(utf16ToUtf8(setup.title) + "\n");
      setStatusText(setup.statusText);
    }
  }

  void setStatusText(const std::u16string& text) override {
    if (!visible_ || !alive_) return;
    endProgressLine();
    std::string line = oneLine(text);
    if (line != lastStatus_) write(line + "\n");
    lastStatus_ = line;
  }
  void setSpeedText(const std::u16string& text) override { speed_ = oneLine(text); }
  void setButtonText(const std::u16string&) override {}
  void repaintBar() override {
    if (!visible_ || !alive_) return;
    // Built piece by piece: GCC 12 at -O3 sees a false overlap in a chain of
    // operator+ here (-Wrestrict).
    const int fill = std::clamp(events_.barFill(kBarCharacters), 0, kBarCharacters);
    std::string line;
    line.reserve(static_cast<std::size_t>(kBarCharacters) + 3 + speed_.size());
    line += '[';
    line.append(static_cast<std::size_t>(fill), '#');
    line.append(static_cast<std::size_t>(kBarCharacters - fill), '.');
    line += "] ";
    line += speed_;
    if (redraw_) {
      write("\r\033[K" + line);
      progressLineOpen_ = true;
    } else {
      write(line + "\n");
    }
  }
  void stopTimer() override { timerRunning_ = false; }
  void showErrorBox(const std::u16string& text, const std::u16string& title) override {
    endProgressLine();
    write(utf16ToUtf8(title) + ": " + utf16ToUtf8(text) + "\n");
  }
  void destroy() override {
    if (!alive_) return;
    alive_ = false;
    timerRunning_ = false;
    endProgressLine();
    code_ = events_.onDestroyed();
  }
  bool exists() const override { return alive_; }
  void* nativeHandle() const override { return nullptr; }

  int runMessageLoop() override {
    auto next = std::chrono::steady_clock::now();
    while (alive_) {
      next += std::chrono::milliseconds(periodMs_);
      waitUntil(next);
      if (alive_ && timerRunning_) events_.onTimer();
    }
    return code_;
  }

 private:
  static void write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  void endProgressLine() {
    if (progressLineOpen_) write("\n");
    progressLineOpen_ = false;
  }
  // Sleeps until `until`; a line typed on the terminal meanwhile is the button.
  void waitUntil(std::chrono::steady_clock::time_point until) {
    auto now = std::chrono::steady_clock::now();
    if (until <= now) return;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (!interactive_) {
      std::this_thread::sleep_for(wait);
      return;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, static_cast<int>(wait.count()) + 1) <= 0) return;
    char buffer[256];
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      interactive_ = false;  // end of input: nothing more to read
      return;
    }
    progressLineOpen_ = false;  // the echoed line break ended it
    events_.onButton();
  }

  WindowEvents& events_;
  bool visible_;
  bool interactive_;
  bool redraw_;
  unsigned periodMs_;
  bool alive_ = true;
  bool timerRunning_ = true;
  bool progressLineOpen_ = false;
  int code_ = 0;
  std::string speed_;
  std::string lastStatus_;
};

}  // namespace

std::unique_ptr<ProgressWindowUi> createProgressWindowUi(const WindowSetup& setup, WindowEvents& events) {
  return std::make_unique<TerminalProgressWindow>(setup, events);
}

}  // namespace platform
