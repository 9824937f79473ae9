/*
 * Runs one engine step per handled tick, reads the state it led to and passes that to the update
 * branch or the check branch, which act on the window through ProgressHost. ProgressState links
 * the ticks: the previous state tells a branch whether the state is new, so it is stored only
 * after the branch has run. A step that asks to stop ends the run without reaching either branch.
 * The text and bar functions only compute and keep nothing between calls.
 */
#include "shell/progress_logic.h"

#include <cstdint>

#include "app/applog.h"
#include "app/ui_texts.h"
#include "engine/updater.h"
#include "shell/check_rule.h"
#include "wm3/saturating.h"

namespace shell {

namespace {

std::u16string number(std::int64_t value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

bool showsProgress(engine::UpdaterState state) {
  return state == engine::UpdaterState::WaitVersion || state == engine::UpdaterState::UpdaterDownload ||
         state == engine::UpdaterState::PacketDownload;
}

std::u16string errorMessage(const ProgressSource& source) {
  return app::uiTexts[app::TEXT_ERROR] + u"\n" + source.statusText();
}

// A check has a hidden window, so its errors go to the log; a modal box would hold up the run
// until someone closed it.
void reportError(const ProgressSource& source, ProgressHost& host, bool fullUpdate) {
  if (fullUpdate) {
    host.showErrorBox(errorMessage(source));
  } else {
    app::logLineWide(errorMessage(source));
  }
}

std::optional<app::ExitCode> checkExit(const ProgressSource& source, engine::UpdaterState state,
                                       bool stopped) {
  return checkExitCode(state, stopped, source.isUpToDate(), source.packetCount());
}

void progressDisplay(ProgressState& memory, const ProgressSource& source, ProgressHost& host,
                     engine::UpdaterState state) {
  // Set only on entering a progress state from outside the three, so a tick seen in PacketNext
  // makes the following PacketDownload name its own packet. In WaitVersion the checking text
  // replaces it at once.
  if (!showsProgress(memory.lastState) && !source.isUpToDate()) host.setStatusText(packetText(source));
  if (state == engine::UpdaterState::WaitVersion)
    host.setStatusText(checkingVersionText(source.chainUpdateNumber()));

  std::int64_t done = source.doneBytes();
  std::int64_t total = source.totalBytes();
  if (total < 0) total = 0;
  int seconds = source.elapsedMs() / 1000;
  // lastSeconds starts at 0, so nothing is shown during the first second: at 900 ms seconds is 0
  // and equals it, at 1200 ms it is 1 and the texts refresh.
  if (seconds == memory.lastSeconds) return;  // speed and bar change once per elapsed second
  memory.lastSeconds = seconds;
  host.setSpeedText(speedText(done, total, seconds, source.carriedBytes()));
  host.repaintBar();
}

void finishedOutput(const ProgressSource& source, ProgressHost& host) {
  std::string digest = source.versionDigest();
  host.writeStandardOutput("set versionhash " + digest);
  host.publishVersionHash(digest);
}

// The interactive update run: progress while fetching, and at its end the
// game (or the new updater) is prepared and the window closes.
void actOnUpdateState(ProgressState& memory, const ProgressSource& source, ProgressHost& host,
                      engine::UpdaterState state, bool changed, app::ExitCode& exitCode) {
  switch (state) {
    case engine::UpdaterState::Offline:
      // Not tied to changed: lastState starts as Offline, so a first tick that finds the engine
      // offline counts as unchanged and would otherwise leave the window open.
      exitCode = app::kExitOffline;
      host.prepareGameLaunch();
      host.close();
      return;
    case engine::UpdaterState::WaitVersion:
    case engine::UpdaterState::PacketDownload:
      progressDisplay(memory, source, host, state);
      return;
    case engine::UpdaterState::UpdaterDownload:
      if (changed) host.setStatusText(app::uiTexts[app::TEXT_NEW_UPDATER]);
      progressDisplay(memory, source, host, state);
      return;
    case engine::UpdaterState::UpdaterSaved:
      exitCode = app::kExitDefault;
      host.prepareRestart();
      host.close();
      return;
    case engine::UpdaterState::Finished:
      exitCode = app::kExitDefault;
      // The output, the launch and the close belong to the first tick in this state; a repeated
      // one only sets the same exit code again.
      if (!changed) return;
      finishedOutput(source, host);
      host.prepareGameLaunch();
      host.close();
      return;
    case engine::UpdaterState::Failed:
      exitCode = app::kExitDefault;
      if (!changed) return;
      // The box is modal, so the game launch is prepared and the window closed only after the user
      // has dismissed it.
      reportError(source, host, true);
      host.prepareGameLaunch();
      host.close();
      return;
    default:  // Start, CheckDone, PacketNext: the engine goes on
      return;
  }
}

// The check run: the first state that decides the check sets the exit code,
// says what it found and closes the hidden window.
void actOnCheckState(const ProgressSource& source, ProgressHost& host, engine::UpdaterState state,
                     bool changed, app::ExitCode& exitCode) {
  std::optional<app::ExitCode> code = checkExit(source, state, false);
  // Only WaitVersion gives no code; exitCode then stays untouched and the window open for the next
  // tick.
  if (!code) return;
  exitCode = *code;
  switch (state) {
    case engine::UpdaterState::CheckDone:
      // The digest goes out only when nothing is waiting; with packets waiting the exit code alone
      // carries the answer.
      if (*code == app::kExitUpToDate) {
        std::string digest = source.versionDigest();
        host.writeStandardOutput(digest);
        host.publishVersionHash(digest);
      }
      break;
    case engine::UpdaterState::UpdaterDownload:
      if (changed) host.setStatusText(app::uiTexts[app::TEXT_NEW_UPDATER]);
      break;
    case engine::UpdaterState::UpdaterSaved:
      host.prepareRestart();
      break;
    case engine::UpdaterState::Finished:
      if (!changed) return;
      finishedOutput(source, host);
      break;
    case engine::UpdaterState::Failed:
      if (!changed) return;
      reportError(source, host, false);
      break;
    default:
      break;
  }
  host.close();
}

// True when the window stays and the engine has more to do at once.
bool tick(ProgressState& memory, ProgressSource& source, ProgressHost& host, bool fullUpdate,
          app::ExitCode& exitCode) {
  if (source.step()) {
    // The timer stops before a possible error box, whose nested message loop would otherwise keep
    // delivering ticks.
    host.stopTimer();
    if (!source.statusText().empty()) reportError(source, host, fullUpdate);
    if (fullUpdate) {
      host.prepareGameLaunch();
    } else {
      // With stopped true the rule always returns a code, so the dereference has a value. An
      // update run leaves exitCode as it stood.
      exitCode = *checkExit(source, source.state(), true);
    }
    host.setButtonText(app::uiTexts[app::TEXT_PLAY]);
    host.close();
    return false;  // lastState stays as it was
  }
  engine::UpdaterState state = source.state();
  bool changed = state != memory.lastState;
  if (changed) app::logLine("state " + std::to_string(static_cast<int>(state)));
  if (fullUpdate) {
    actOnUpdateState(memory, source, host, state, changed, exitCode);
  } else {
    actOnCheckState(source, host, state, changed, exitCode);
  }
  // Must follow the branch: progressDisplay compares against the previous state to decide on the
  // packet text.
  memory.lastState = state;
  return source.hasWorkNow();
}

}  // namespace

bool handleTimerTick(ProgressState& memory, ProgressSource* source, ProgressHost& host, bool fullUpdate,
                     app::ExitCode& exitCode) {
  if (memory.timerDepth > 0 || source == nullptr) return false;
  ++memory.timerDepth;
  const bool again = tick(memory, *source, host, fullUpdate, exitCode);
  --memory.timerDepth;
  return again;
}

// Touches neither the engine nor the exit code, so the run ends with whatever code it held.
void handleButton(ProgressHost& host) {
  host.stopTimer();
  host.prepareGameLaunch();
  host.close();
}

int barFillWidth(int width, std::int64_t done, std::int64_t total) {
  if (total <= 0 || width <= 0) return 0;
  if (done > total) done = total;
  if (done < 0) done = 0;
  // Width 300 with 5,000,000 of 20,000,000 bytes becomes 5000 of 20000, which fills 75 pixels.
  if (done > 1000000 && total > 1000000) {
    done /= 1000;
    total /= 1000;
  }
  // A total near the top of the 64-bit range, or a wide bar: the product
  // must still fit.
  while (total > INT64_MAX / width) {
    // Halving both keeps their ratio nearly unchanged and done at most total, so once width *
    // total fits, width * done fits too. The limit is above four billion even for the widest int,
    // so total never reaches 0.
    done /= 2;
    total /= 2;
  }
  return static_cast<int>(width * done / total);
}

std::u16string packetText(const ProgressSource& source) {
  // Sizes are whole KB, rounded down, and the packet number counts from 1, hence packetsDone() +
  // 1.
  std::u16string text = app::uiTexts[app::TEXT_PACKETS] + u" " + number(source.packetCount()) + u", " +
                        number(source.archiveBytes() / 1024) + u" KB\n" + number(source.packetsDone() + 1) +
                        u", " + app::widen(source.packetFileName().c_str()) + u", ";
  if (std::optional<std::int64_t> size = source.nextPacketSize()) text += number(*size / 1024);
  return text + u" KB";
}

std::u16string checkingVersionText(int chainUpdateNumber) {
  std::u16string text = app::uiTexts[app::TEXT_CHECKING_VERSION] + u"\n";
  if (chainUpdateNumber > 0) text += number(chainUpdateNumber);
  return text;
}

namespace {

// seconds * total / done, rounded down, for done > 0; a product past 64 bits
// (the total comes from the version file) is divided in floating point and
// stops at the largest value.
std::int64_t scaledTime(std::int64_t seconds, std::int64_t total, std::int64_t done) {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(seconds, total, &product)) return product / done;
  const long double quotient =
      static_cast<long double>(seconds) * static_cast<long double>(total) / static_cast<long double>(done);
  // Converting a floating-point value outside the 64-bit range is undefined, so both ends are cut
  // off before the cast.
  if (quotient >= static_cast<long double>(INT64_MAX)) return INT64_MAX;
  if (quotient <= 0) return 0;
  return static_cast<std::int64_t>(quotient);
}

}  // namespace

// Example: 5,120,000 of 10,240,000 bytes done after 4 seconds, 1,024,000 of them carried. Fresh is
// 4,096,000; the whole run would take 4 * 9,216,000 / 4,096,000 = 9 seconds, leaving 9 - 4 + 1 =
// 6, shown as 0:06. The rate is 1,024,000 B/s, shown as 1000 KB/s, while the done figure counts
// carried bytes too and reads 5000 KB.
std::u16string speedText(std::int64_t done, std::int64_t total, int seconds, std::int64_t carried) {
  if (carried < 0 || carried > done) carried = 0;
  // The bytes of this run, and what is left to do at their pace.
  const std::int64_t fresh = done - carried;
  // Without fresh bytes there is no pace to project, and the elapsed seconds stand in for the time
  // left.
  std::int64_t remaining =
      fresh > 0 ? Wm3::saturatingAdd(scaledTime(seconds, total - carried, fresh) - seconds, 1) : seconds;
  // A total below the done bytes gives a negative time: total 0 with 100 fresh bytes after 10
  // seconds yields 0 - 10 + 1 = -9, shown as 0:00.
  if (remaining < 0) remaining = 0;
  std::int64_t minutes = remaining / 60;
  std::int64_t rest = remaining - 60 * minutes;

  // In second 0 the divisor is 1, which avoids dividing by zero.
  std::int64_t rate = fresh / (seconds < 1 ? 1 : seconds);
  const char16_t* unit = u" B/s";
  if (rate > 2000) {
    rate /= 1024;
    unit = u" KB/s";
  }
  return app::uiTexts[app::TEXT_REMAIN] + u" " + number(minutes) + u":" + (rest < 10 ? u"0" : u"") +
         number(rest) + u"\n" + number(done / 1024) + u" KB, " + number(rate) + unit;
}

// UpdaterSource

bool UpdaterSource::step() { return updater_.step(); }
bool UpdaterSource::hasWorkNow() const { return updater_.hasWorkNow(); }
engine::UpdaterState UpdaterSource::state() const { return updater_.getState(); }
bool UpdaterSource::isUpToDate() const { return updater_.isUpToDate(); }
std::string UpdaterSource::packetFileName() const { return updater_.getPacketFileName(); }
std::string UpdaterSource::versionDigest() const { return updater_.getVersionDigest(); }
std::u16string UpdaterSource::statusText() const { return updater_.getStatusText(); }
std::int64_t UpdaterSource::totalBytes() const { return updater_.getTotalBytes(); }
std::int64_t UpdaterSource::doneBytes() const { return updater_.getDoneBytes(); }
std::int64_t UpdaterSource::archiveBytes() const { return updater_.getArchiveBytes(); }
std::int64_t UpdaterSource::carriedBytes() const { return updater_.getCarriedBytes(); }
int UpdaterSource::elapsedMs() const { return updater_.getElapsedMs(); }
int UpdaterSource::packetsDone() const { return updater_.getPacketsDone(); }
int UpdaterSource::packetCount() const { return updater_.getPacketCount(); }
int UpdaterSource::chainUpdateNumber() const { return updater_.getChainUpdateNumber(); }
// The front of the download list counts as the next packet; front() on an empty list is undefined,
// so that case returns none first.
std::optional<std::int64_t> UpdaterSource::nextPacketSize() const {
  const auto& list = updater_.getDecision().downloadList;
  if (list.empty()) return std::nullopt;
  return list.front().size;
}

}  // namespace shell
