// The progress window on a terminal: for a system without a display. The texts
// go to standard error (standard output carries the run's results), the bar is
// drawn in characters, and Enter typed on the terminal presses the button.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// Wakes the loop through a pipe it polls. Shared with the wakers it gives
// out, so that a late call finds the pipe still open.
class WakePipe {
 public:
  WakePipe() {
    int fds[2];
    if (pipe(fds) != 0) return;
    for (int fd : fds) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    readEnd_ = fds[0];
    writeEnd_ = fds[1];
  }
  ~WakePipe() {
    if (readEnd_ >= 0) close(readEnd_);
    if (writeEnd_ >= 0) close(writeEnd_);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  // REQUIRES: any thread. One byte stands for all calls until it is taken.
  void wake() {
    if (writeEnd_ < 0 || pending_.exchange(true)) return;
    while (write(writeEnd_, "w", 1) < 0 && errno == EINTR) {
    }
  }
  // REQUIRES: the loop's thread. Takes the byte; true when there was one.
  bool take() {
    const bool pending = pending_.exchange(false);
    char buffer[16];
    while (readEnd_ >= 0 && read(readEnd_, buffer, sizeof buffer) > 0) {
    }
    return pending;
  }
  int readEnd() const { return readEnd_; }

 private:
  int readEnd_ = -1;
  int writeEnd_ = -1;
  std::atomic<bool> pending_{false};
};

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
    // The first handling comes at once, not a period later.
    wake_->wake();
    auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs_);
    while (alive_) {
      const bool woken = waitUntil(due);
      if (!alive_) break;
      const auto now = std::chrono::steady_clock::now();
      if (!woken && now < due) continue;  // a line typed on the terminal
      due = now + std::chrono::milliseconds(periodMs_);
      if (timerRunning_ && events_.onTimer() && alive_ && timerRunning_) wake_->wake();
    }
    return code_;
  }
  std::function<void()> waker() override {
    return [wake = wake_] { wake->wake(); };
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
  // Sleeps until `until` or until woken (true); a line typed on the terminal
  // meanwhile is the button, and ends the sleep too.
  bool waitUntil(std::chrono::steady_clock::time_point until) {
    const auto now = std::chrono::steady_clock::now();
    const int waitMs =
        until <= now ? 0
                     : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    pollfd fds[2] = {{wake_->readEnd(), POLLIN, 0}, {interactive_ ? STDIN_FILENO : -1, POLLIN, 0}};
    if (fds[0].fd < 0) {
      // No pipe: the period alone drives the loop.
      if (!interactive_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        return false;
      }
      fds[0].fd = -1;
    }
    if (poll(fds, 2, waitMs) <= 0) return false;
    if ((fds[0].revents & POLLIN) != 0) return wake_->take();
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return false;
    char buffer[256];
    ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      interactive_ = false;  // end of input: nothing more to read
      return false;
    }
    progressLineOpen_ = false;  // the echoed line break ended it
    events_.onButton();
    return false;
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
  std::shared_ptr<WakePipe> wake_ = std::make_shared<WakePipe>();
};

}  // namespace

std::unique_ptr<ProgressWindowUi> createProgressWindowUi(const WindowSetup& setup, WindowEvents& events) {
  return std::make_unique<TerminalProgressWindow>(setup, events);
}

}  // namespace platform
