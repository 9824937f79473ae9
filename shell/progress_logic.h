// What the progress window decides on each timer handling: one engine step,
// then texts, bar, exit code and what is started when the updater ends.
// Nothing here needs a display; the window and the tests supply the two
// interfaces below.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/exit_code.h"
#include "engine/updater_state.h"

namespace engine {
class Updater;
}

namespace shell {

// The engine as the window reads it.
class ProgressSource {
 public:
  virtual ~ProgressSource() = default;
  // One piece of work; true when stepping is to stop.
  virtual bool step() = 0;
  // True when the last step moved the state or did work, so that the next
  // may go on at once.
  virtual bool hasWorkNow() const = 0;
  virtual engine::UpdaterState state() const = 0;
  virtual bool isUpToDate() const = 0;
  // The archive being fetched (for the packet text).
  virtual std::string packetFileName() const = 0;
  virtual std::string versionDigest() const = 0;
  virtual std::u16string statusText() const = 0;
  virtual std::int64_t totalBytes() const = 0;
  virtual std::int64_t doneBytes() const = 0;
  virtual int elapsedMs() const = 0;
  virtual int packetsDone() const = 0;
  virtual int packetCount() const = 0;
  virtual int chainUpdateNumber() const = 0;
  // Size of the next packet to fetch; none when no packet is waiting.
  virtual std::optional<std::int64_t> nextPacketSize() const = 0;
  // The packets' archive bytes, which the packet text names (the bar's total
  // may count them more than once).
  virtual std::int64_t archiveBytes() const { return totalBytes(); }
  // Of the done bytes, those this run did not receive (parts of a download an
  // earlier run kept): they are done but no measure of the rate.
  virtual std::int64_t carriedBytes() const { return 0; }
};

// Reads an Updater.
class UpdaterSource : public ProgressSource {
 public:
  explicit UpdaterSource(engine::Updater& updater) : updater_(updater) {}
  bool step() override;
  bool hasWorkNow() const override;
  engine::UpdaterState state() const override;
  bool isUpToDate() const override;
  std::string packetFileName() const override;
  std::string versionDigest() const override;
  std::u16string statusText() const override;
  std::int64_t totalBytes() const override;
  std::int64_t doneBytes() const override;
  int elapsedMs() const override;
  int packetsDone() const override;
  int packetCount() const override;
  int chainUpdateNumber() const override;
  std::optional<std::int64_t> nextPacketSize() const override;
  std::int64_t archiveBytes() const override;
  std::int64_t carriedBytes() const override;

 private:
  engine::Updater& updater_;
};

// Everything the decisions do to the outside world besides the run's exit code
// and updater.log.
class ProgressHost {
 public:
  virtual ~ProgressHost() = default;
  virtual void setStatusText(const std::u16string& text) = 0;
  virtual void setSpeedText(const std::u16string& text) = 0;
  virtual void setButtonText(const std::u16string& text) = 0;
  // The bar is to be painted again (it reads barFillWidth when it paints).
  virtual void repaintBar() = 0;
  virtual void stopTimer() = 0;
  // Modal error box owned by the window; returns when it has been closed.
  virtual void showErrorBox(const std::u16string& text) = 0;
  // Destroys the window, which ends the message loop with exitCode.
  virtual void close() = 0;
  virtual void prepareGameLaunch() = 0;
  virtual void prepareRestart() = 0;
  virtual void writeStandardOutput(const std::string& text) = 0;
  // The watchdog parameter "versionhash" for the game.
  virtual void publishVersionHash(const std::string& digest) = 0;
};

// The window's memory between ticks.
struct ProgressState {
  engine::UpdaterState lastState = engine::UpdaterState::Offline;  // engine state at the previous tick
  int lastSeconds = 0;  // whole elapsed seconds at the last speed refresh
  int timerDepth = 0;   // > 0 while a tick is being handled
};

// One handling of timer 2: a tick of its period, or a wake-up of the loop in
// between. Ignored while another handling is still running (a message box
// inside it runs a nested message loop) and when there is no engine.
// fullUpdate: an interactive update run, else a check run. exitCode: the
// run's, written when a handling decides it (nothing process-wide). True when the
// engine has work at once, so that the loop runs the next handling without
// waiting; each handling still makes exactly one step, so every state the
// engine passes through is seen and logged.
bool handleTimerTick(ProgressState& state, ProgressSource* source, ProgressHost& host, bool fullUpdate,
                     app::ExitCode& exitCode);

// The button, or Enter: start the game with the updater's arguments.
void handleButton(ProgressHost& host);

// Pixels of a bar `width` wide to fill for done of total bytes; 0 when total
// is not positive. Done counts at most total; both are scaled down by 1000
// when both exceed 1,000,000.
int barFillWidth(int width, std::int64_t done, std::int64_t total);

// "<packets> <count>, <total KB> KB\n<current>, <file>, <size KB> KB"; the size
// is left out when no packet is waiting.
std::u16string packetText(const ProgressSource& source);

// The checking text, a line break, and the chain number when above 0.
std::u16string checkingVersionText(int chainUpdateNumber);

// "<remain> m:ss\n<done KB> KB, <rate> B/s" (or KB/s above 2000 B/s) after
// `seconds` whole seconds. The rate, and the time left at that rate, count
// only the done bytes beyond `carried` (those this run did not receive).
std::u16string speedText(std::int64_t done, std::int64_t total, int seconds, std::int64_t carried = 0);

}  // namespace shell
