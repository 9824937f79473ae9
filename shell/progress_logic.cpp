#include "shell/progress_logic.h"

#include "engine/updater.h"
#include "shell/applog.h"
#include "shell/state.h"
#include "shell/ui_texts.h"

namespace shell {

namespace {

enum : int {
  kStart = 0,
  kOffline = 1,
  kWaitVersion = 2,
  kCheckDone = 3,
  kUpdaterDownload = 4,
  kUpdaterSaved = 5,
  kPacketDownload = 6,
  kPacketNext = 7,
  kFinished = 8,
  kFailed = 9,
};

std::u16string number(std::int64_t value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

bool showsProgress(int state) {
  return state == kWaitVersion || state == kUpdaterDownload || state == kPacketDownload;
}

std::u16string errorMessage(const ProgressSource& source) {
  return uiTexts[TEXT_ERROR] + u"\n" + source.statusText();
}

void reportError(const ProgressSource& source, ProgressHost& host, bool fullUpdate) {
  if (fullUpdate) {
    host.showErrorBox(errorMessage(source));
  } else {
    logLineWide(errorMessage(source));
  }
}

void progressDisplay(ProgressState& memory, const ProgressSource& source, ProgressHost& host, int state) {
  if (!showsProgress(memory.lastState) && !source.isUpToDate()) host.setStatusText(packetText(source));
  if (state == kWaitVersion) host.setStatusText(checkingVersionText(source.chainUpdateNumber()));

  std::int64_t done = source.doneBytes();
  std::int64_t total = source.totalBytes();
  if (total < 0) total = 0;
  int seconds = source.elapsedMs() / 1000;
  if (seconds == memory.lastSeconds) return;  // speed and bar change once per elapsed second
  memory.lastSeconds = seconds;
  host.setSpeedText(speedText(done, total, seconds));
  host.repaintBar();
}

void finishedOutput(const ProgressSource& source, ProgressHost& host) {
  std::string digest = source.versionDigest();
  host.writeStandardOutput("set versionhash " + digest);
  host.publishVersionHash(digest);
}

// The table of states, for the update run (fullUpdate) and the check run.
void actOnState(ProgressState& memory, const ProgressSource& source, ProgressHost& host, bool fullUpdate,
                int state, bool changed) {
  switch (state) {
    case kOffline:
      exitCode = 3;
      if (fullUpdate) host.prepareGameLaunch();
      host.close();
      return;
    case kWaitVersion:
      if (fullUpdate) progressDisplay(memory, source, host, state);
      return;
    case kCheckDone:
      if (fullUpdate) return;
      if (source.packetCount() > 0 || !source.isUpToDate()) {
        exitCode = 1;
      } else {
        std::string digest = source.versionDigest();
        host.writeStandardOutput(digest);
        host.publishVersionHash(digest);
        exitCode = 0;
      }
      host.close();
      return;
    case kUpdaterDownload:
      if (changed) host.setStatusText(uiTexts[TEXT_NEW_UPDATER]);
      if (fullUpdate) {
        progressDisplay(memory, source, host, state);
      } else {
        exitCode = 5;
        host.close();
      }
      return;
    case kUpdaterSaved:
      exitCode = 2;
      host.prepareRestart();
      host.close();
      return;
    case kPacketDownload:
      if (fullUpdate) {
        progressDisplay(memory, source, host, state);
      } else {
        exitCode = 2;
        host.close();
      }
      return;
    case kPacketNext:
      if (!fullUpdate) {
        exitCode = 2;
        host.close();
      }
      return;
    case kFinished:
      exitCode = 2;
      if (!changed) return;
      finishedOutput(source, host);
      if (fullUpdate) host.prepareGameLaunch();
      host.close();
      return;
    case kFailed:
      exitCode = 2;
      if (!changed) return;
      reportError(source, host, fullUpdate);
      if (fullUpdate) host.prepareGameLaunch();
      host.close();
      return;
    default:  // Start, or a number outside the table
      if (!fullUpdate) {
        exitCode = 2;
        host.close();
      }
      return;
  }
}

void tick(ProgressState& memory, ProgressSource& source, ProgressHost& host, bool fullUpdate) {
  if (source.step()) {
    host.stopTimer();
    if (!source.statusText().empty()) reportError(source, host, fullUpdate);
    if (fullUpdate) {
      host.prepareGameLaunch();
    } else {
      exitCode = source.state() == kOffline ? 3 : 2;
    }
    host.setButtonText(uiTexts[TEXT_PLAY]);
    host.close();
    return;  // lastState stays as it was
  }
  int state = source.state();
  bool changed = state != memory.lastState;
  if (changed) logLine("state " + std::to_string(state));
  actOnState(memory, source, host, fullUpdate, state, changed);
  memory.lastState = state;
}

}  // namespace

void handleTimerTick(ProgressState& memory, ProgressSource* source, ProgressHost& host, bool fullUpdate) {
  if (memory.timerDepth > 0 || source == nullptr) return;
  ++memory.timerDepth;
  tick(memory, *source, host, fullUpdate);
  --memory.timerDepth;
}

void handleButton(ProgressHost& host) {
  host.stopTimer();
  host.prepareGameLaunch();
  host.close();
}

int barFillWidth(int width, std::int64_t done, std::int64_t total) {
  if (total <= 0 || width <= 0) return 0;
  if (done > total) done = total;
  if (done < 0) done = 0;
  if (done > 1000000 && total > 1000000) {
    done /= 1000;
    total /= 1000;
  }
  return static_cast<int>(width * done / total);
}

std::u16string packetText(const ProgressSource& source) {
  std::u16string text = uiTexts[TEXT_PACKETS] + u" " + number(source.packetCount()) + u", " +
                        number(source.totalBytes() / 1024) + u" KB\n" + number(source.packetsDone() + 1) +
                        u", " + widen(source.localFileName().c_str()) + u", ";
  if (std::optional<int> size = source.nextPacketSize()) text += number(*size / 1024);
  return text + u" KB";
}

std::u16string checkingVersionText(int chainUpdateNumber) {
  std::u16string text = uiTexts[TEXT_CHECKING_VERSION] + u"\n";
  if (chainUpdateNumber > 0) text += number(chainUpdateNumber);
  return text;
}

std::u16string speedText(std::int64_t done, std::int64_t total, int seconds) {
  std::int64_t remaining = done > 0 ? seconds * total / done - seconds + 1 : seconds;
  if (remaining < 0) remaining = 0;
  std::int64_t minutes = remaining / 60;
  std::int64_t rest = remaining - 60 * minutes;

  std::int64_t rate = done / (seconds < 1 ? 1 : seconds);
  const char16_t* unit = u" B/s";
  if (rate > 2000) {
    rate /= 1024;
    unit = u" KB/s";
  }
  return uiTexts[TEXT_REMAIN] + u" " + number(minutes) + u":" + (rest < 10 ? u"0" : u"") + number(rest) +
         u"\n" + number(done / 1024) + u" KB, " + number(rate) + unit;
}

// UpdaterSource

bool UpdaterSource::step() { return updater_.step(); }
int UpdaterSource::state() const { return static_cast<int>(updater_.getState()); }
bool UpdaterSource::isUpToDate() const { return updater_.isUpToDate(); }
std::string UpdaterSource::localFileName() const { return updater_.getLocalFileName(); }
std::string UpdaterSource::versionDigest() const { return updater_.getVersionDigest(); }
std::u16string UpdaterSource::statusText() const { return updater_.getStatusText(); }
int UpdaterSource::totalBytes() const { return updater_.getTotalBytes(); }
int UpdaterSource::doneBytes() const { return updater_.getDoneBytes(); }
int UpdaterSource::elapsedMs() const { return updater_.getElapsedMs(); }
int UpdaterSource::packetsDone() const { return updater_.getPacketsDone(); }
int UpdaterSource::packetCount() const { return updater_.getPacketCount(); }
int UpdaterSource::chainUpdateNumber() const { return updater_.getChainUpdateNumber(); }
std::optional<int> UpdaterSource::nextPacketSize() const {
  const auto& list = updater_.getDecision().downloadList;
  if (list.empty()) return std::nullopt;
  return list.front().size;
}

}  // namespace shell
