#include "engine/updater.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "app/status.h"
#include "crypto/digest.h"
#include "engine/download.h"
#include "engine/game_files.h"
#include "engine/packet_install.h"
#include "formats/version_binding.h"
#include "formats/version_file.h"
#include "net/clock.h"  // the transport's connect and receive limits
#include "platform/files.h"
#include "platform/process.h"
#include "platform/time.h"
#include "platform/unicode.h"
#include "updater_settings.h"
#include "wm3/saturating.h"

namespace engine {

namespace {

std::string afterLastSlash(const std::string& url) {
  std::string::size_type slash = url.rfind('/');
  return slash == std::string::npos ? std::string() : url.substr(slash + 1);
}

using app::Status;

// How each member of a packet is installed under the newest file's patterns;
// empty without patterns (the name rule alone).
std::vector<MemberForm> memberForms(const archive::InstallPatterns& patterns,
                                    const std::vector<std::string>& files) {
  std::vector<MemberForm> forms;
  if (patterns.empty()) return forms;
  for (const std::string& file : files) {
    const archive::FileForm form = archive::installedFormOf(patterns, file);
    forms.push_back(MemberForm{form.plain, form.executable});
  }
  return forms;
}

DecisionSettings decisionSettings(const UpdaterSettings& settings) {
  DecisionSettings decision;
  decision.noHash = settings.noHash;
  decision.fullUpdateMode = settings.fullUpdateMode;
  decision.sinks = settings.sinks;
  return decision;
}
// The largest response accepted for the packet: the size the signed version
// file gives it and room for the header, or the packet limit when it gives
// none. A size near the top of the 64-bit range stops there.
std::int64_t packetResponseLimit(const formats::PacketEntry& entry) {
  return entry.size > 0 ? Wm3::saturatingAdd(entry.size, settings::responseHeaderRoom)
                        : settings::maxPacketBytes;
}
}  // namespace

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {
  decision_.ownDigest = ownExecutableDigest(settings_.programPath.c_str());
  publicKey_.text = settings_.publicKey;
  proxy_ = settings_.proxy;
  if (proxy_.enabled) {
    settings_.sinks.logLine(
        app::statusLogLine(Status::kEngineProxy, {proxy_.host, std::to_string(proxy_.port)}));
  }
  startTick_ = settings_.clock->tickMs();
  lastStepTick_ = startTick_;
  runTick_ = startTick_;
  deadlineMs_ = Wm3::saturatingMultiply(settings::runVersionSeconds, 1000);
}

Updater::~Updater() {
  // A part file left by a cut download stays, whole as far as it came, for
  // the next run; whoever else still holds its writer must not keep it open.
  currentTransfer_.reset();
  if (part_) part_->close();
}

void Updater::apply(UpdaterEvent event) {
  const UpdaterTransition t = nextUpdaterState(state_, event);
  if (!t.accepted) return;
  state_ = t.next;
  stop_ = t.stop;
  waited_ = t.waits;
  if ((t.actions & kActionLogOffline) != 0)
    settings_.sinks.logLine(app::statusLogLine(Status::kEngineOffline));
  if ((t.actions & kActionDropDownload) != 0) currentTransfer_.reset();
  if ((t.actions & kActionRaiseMark) != 0) raiseMark();
}

void Updater::fail(const std::u16string& text) {
  statusText_ = text;
  apply(UpdaterEvent::Failed);
}

void Updater::refuse(const app::Report& report) {
  settings_.sinks.logLine(report.logLine());
  fail(report.wideText());
}

int Updater::storedMark() const {
  if (settings_.markPath.empty()) return -1;
  std::FILE* file = platform::openFile(settings_.markPath.c_str(), "rb");
  if (file == nullptr) return -1;
  char text[16] = {};
  const std::size_t got = std::fread(text, 1, sizeof text, file);
  std::fclose(file);
  // Decimal digits only, at most ten, within int: anything else is damaged.
  if (got == 0 || got > 10) return -1;
  long long value = 0;
  for (std::size_t i = 0; i < got; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value > INT_MAX ? -1 : static_cast<int>(value);
}

void Updater::raiseMark() {
  if (!settings_.fullUpdateMode || settings_.localMode || settings_.markPath.empty() ||
      newestUpdateNumber_ < 0 || newestUpdateNumber_ <= storedMark()) {
    return;
  }
  const std::string text = std::to_string(newestUpdateNumber_);
  if (!storeFileExactly(settings_.sinks, settings_.markPath,
                        reinterpret_cast<const unsigned char*>(text.data()), text.size())) {
    settings_.sinks.logLine(app::statusLogLine(Status::kEngineMarkNotStored, {settings_.markPath}));
  }
}

bool Updater::admitVersionText(const char* text, bool isFirst) {
  if (text == nullptr) text = "";
  formats::binding::Expectation expectation;
  expectation.forName = settings_.forName;
  expectation.newest = isFirst;
  expectation.prev = isFirst ? std::string() : expectedPrev_;
  expectation.now = isFirst ? settings_.clock->utcNow() : 0;
  expectation.allowUnbound = settings_.allowLegacy;
  formats::binding::Record record;
  bool bound = false;
  const std::u16string why = formats::binding::checkVersionText(text, expectation, record, bound);
  if (!why.empty()) {
    refuse({Status::kEngineRefused, {platform::narrowToBytes(why)}});
    return false;
  }
  expectedPrev_ = record.prev;
  if (isFirst) installPatterns_ = record.patterns;
  int number = 0;
  if (isFirst && formats::readUpdateNumber(text, number)) {
    // No rollback: the newest file may not lie below the floor or below what
    // an earlier run brought the game to.
    const int mark = storedMark();
    if (number < settings_.minUpdateNumber || number < mark) {
      refuse({mark >= settings_.minUpdateNumber ? Status::kEngineBelowMark : Status::kEngineBelowFloor,
              {std::to_string(number), std::to_string(std::max(settings_.minUpdateNumber, mark))}});
      return false;
    }
    newestUpdateNumber_ = number;
  }
  return true;
}

void Updater::allowDownload(std::int64_t responseBytes) {
  // The slowest pace the transport lets a response keep: the minimum bytes
  // per window, so whole windows for the response rounded up.
  const std::int64_t windows =
      responseBytes / settings::minReceiveBytes + (responseBytes % settings::minReceiveBytes != 0 ? 1 : 0);
  const std::int64_t readMs =
      Wm3::saturatingMultiply(windows, std::int64_t{settings::minReceiveWindowSeconds} * 1000);
  const std::int64_t waitsMs = (std::int64_t{net::kConnectLimitSeconds} + net::kReceiveTimeoutSeconds) * 1000;
  deadlineMs_ = Wm3::saturatingAdd(deadlineMs_, Wm3::saturatingAdd(readMs, waitsMs));
}

bool Updater::deadlinePassed() {
  const std::uint32_t now = settings_.clock->tickMs();
  runMs_ += static_cast<std::uint32_t>(now - runTick_);
  runTick_ = now;
  // Only a state that still waits for the network has a deadline.
  if (runMs_ <= deadlineMs_ || !nextUpdaterState(state_, UpdaterEvent::DeadlinePassed).accepted) return false;
  settings_.sinks.logLine(
      app::statusLogLine(Status::kEngineDeadlinePassed, {std::to_string(deadlineMs_ / 1000)}));
  apply(UpdaterEvent::DeadlinePassed);
  return true;
}

bool Updater::step() {
  lastStepTick_ = settings_.clock->tickMs();
  const UpdaterState before = state_;
  stop_ = false;
  waited_ = false;
  if (deadlinePassed()) {
    workNow_ = true;  // the shell acts on the new state at once
    return false;
  }
  stepState();
  const bool stop = stop_;
  // The step's own work (digests of the game files, installs) takes what it
  // takes: the deadline counts the time between steps, the network's.
  runTick_ = settings_.clock->tickMs();
  workNow_ = !stop && (state_ != before || !waited_);
  return stop;
}

void Updater::stepState() {
  switch (state_) {
    case UpdaterState::Start:
      if (settings_.host.empty()) {
        apply(UpdaterEvent::NoServer);
        return;
      }
      if (!settings_.localMode) {
        std::string url = settings_.host + ":" + std::to_string(settings_.port) + settings_.versionPath +
                          "?" + makeCacheToken();
        if (!startDownload(&url, settings::maxVersionFileBytes)) return;
      }
      apply(UpdaterEvent::VersionRequested);
      return;
    case UpdaterState::WaitVersion:
      if (settings_.localMode && versionFilesProcessed_ == 0) {
        stepWaitLocalVersion();
      } else {
        stepWaitVersion();
      }
      return;
    case UpdaterState::CheckDone:
      // Only an archive whose SHA-256 the signed text names is fetched; the
      // packet digest decides what is needed, never whether an archive is genuine.
      if (!settings_.allowLegacy) {
        for (const formats::PacketEntry& entry : decision_.downloadList) {
          if (entry.archiveDigest.empty()) {
            refuse({Status::kEnginePacketNotVouched, {afterLastSlash(entry.url)}});
            return;
          }
        }
      }
      totalBytes_ = 0;
      decision_.packetCount = 0;
      for (const formats::PacketEntry& entry : decision_.downloadList) {
        // A size the file does not give, or a negative one, adds nothing.
        totalBytes_ = Wm3::saturatingAdd(totalBytes_, entry.size > 0 ? entry.size : 0);
        ++decision_.packetCount;
        allowDownload(packetResponseLimit(entry));
      }
      // Also when nothing is left to fetch: a run killed between a packet's
      // install and the removal of its part file leaves one no run needs.
      if (settings_.fullUpdateMode) removeUnneededPartFiles();
      startNextPacket();
      return;
    case UpdaterState::UpdaterDownload:
      stepUpdaterDownload();
      return;
    case UpdaterState::PacketDownload:
      stepPacketDownload();
      return;
    case UpdaterState::PacketNext:
      startNextPacket();
      return;
    default:
      // Nothing more to do here: the shell acts (and stops at Failed).
      apply(UpdaterEvent::Step);
      return;
  }
}

void Updater::stepWaitLocalVersion() {
  const std::string& path = settings_.localVersionFile;
  std::FILE* file = platform::openFile(path.c_str(), "rb");
  if (file == nullptr) {
    fail(app::statusTextWide(Status::kEngineLocalFileMissing, {path}));
    return;
  }
  std::int64_t size = platform::fileSize(path.c_str());
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 0) + 1, 0);
  std::size_t got = std::fread(buffer.data(), 1, buffer.size() - 1, file);
  std::fclose(file);
  if (size < 0 || got < buffer.size() - 1) {
    fail(app::statusTextWide(Status::kEngineLocalFileUnreadable, {path}));
    return;
  }
  processVersionText(buffer.data(), true);
  ++versionFilesProcessed_;
}

Updater::Poll Updater::pollTransfer(app::Status noTransfer, void (Updater::*restart)()) {
  if (!currentTransfer_) {
    statusText_ = app::statusTextWide(noTransfer);
    apply(UpdaterEvent::DownloadUnusable);
    return Poll::Stop;
  }
  if (!currentTransfer_->step()) {
    apply(currentTransfer_->canStepNow() ? UpdaterEvent::DownloadMoved : UpdaterEvent::DownloadWaiting);
    return Poll::Pending;
  }
  if (part_ && part_->failed()) {
    // The disk took no more (full, or the file grew past what is allowed).
    currentTransfer_.reset();
    const std::vector<std::string> args{packetFileName_, part_->path()};
    settings_.sinks.logLine(app::statusLogLine(Status::kEnginePartNotWritten, args));
    removePartFile();
    fail(app::statusTextWide(Status::kEnginePartNotWritten, args));
    return Poll::Stop;
  }
  if (part_ && part_->mismatched()) {
    // A range that does not continue the part (which is now empty): asked
    // again whole, which is no retry.
    currentTransfer_.reset();
    (this->*restart)();
    apply(UpdaterEvent::DownloadMoved);
    return Poll::Pending;
  }
  switch (checkTransferResult()) {
    case kTransferRetry:
      (this->*restart)();
      apply(UpdaterEvent::DownloadMoved);
      return Poll::Pending;
    case kTransferStop:
      return Poll::Stop;
    default:
      return Poll::Usable;
  }
}

void Updater::restartDownload() {
  std::string url = currentUrl_;
  startDownload(&url, currentLimit_);
}

void Updater::stepWaitVersion() {
  if (pollTransfer(Status::kEngineNoConnection, &Updater::restartDownload) != Poll::Usable) return;
  std::u16string reason;
  const auto* body = reinterpret_cast<const std::uint8_t*>(currentTransfer_->body());
  std::unique_ptr<char[]> plain = crypto::decryptSignedData(
      static_cast<std::size_t>(currentTransfer_->contentLength()), body, publicKey_, reason);
  if (!plain) {
    statusText_ = app::statusTextWide(Status::kEngineNotDecrypted);
    apply(UpdaterEvent::DownloadUnusable);
    return;
  }
  processVersionText(plain.get(), versionFilesProcessed_ == 0);
  ++versionFilesProcessed_;
}

void Updater::processVersionText(const char* text, bool isFirst) {
  if (!admitVersionText(text, isFirst)) {
    currentTransfer_.reset();
    return;
  }
  VersionStep result = applyVersionText(decision_, text, isFirst, decisionSettings(settings_));
  currentTransfer_.reset();
  // A walk back must move to older files only, so a cycle of version files
  // cannot keep the run going.
  if (!isFirst && result.outcome != VersionOutcome::Failed && result.updateNumber >= previousChainNumber_) {
    fail(app::statusTextWide(Status::kEngineVersionNotPreceding,
                             {previousVersionName_, std::to_string(previousChainNumber_)}));
    return;
  }
  if (isFirst && settings_.fullUpdateMode &&
      (result.outcome == VersionOutcome::CheckDone || result.outcome == VersionOutcome::FetchPrevious)) {
    // No new updater is wanted now, so a copy saved by an earlier run whose
    // self-renewal was cut off (killed before it started the copy, or while
    // it saved it) will never be started: it goes.
    removeLeftBehindUpdaterCopies(settings_.sinks);
  }
  switch (result.outcome) {
    case VersionOutcome::Failed:
      fail(result.statusText);
      return;
    case VersionOutcome::NewUpdater:
      apply(UpdaterEvent::NewUpdaterWanted);
      if (settings_.fullUpdateMode) {
        savedUpdaterName_ = result.updaterFileName;
        allowDownload(settings::maxUpdaterBytes);
        startDownload(&result.updaterUrl, settings::maxUpdaterBytes);
      }
      return;
    case VersionOutcome::CheckDone:
      apply(UpdaterEvent::VersionsDone);
      return;
    case VersionOutcome::FetchPrevious: {
      previousVersionName_ = result.previousVersionName;
      previousChainNumber_ = result.updateNumber;
      if (settings_.localMode) {
        // The local file stands only for the newest version file; older ones
        // have no source in this mode.
        fail(app::statusTextWide(Status::kEngineNoOlderInLocalMode, {previousVersionName_}));
        return;
      }
      if (expectedPrev_.empty() && !settings_.allowLegacy) {
        // Whatever came back under that name could not be told from a swapped file.
        refuse({Status::kEngineOlderNotVouched, {std::to_string(result.updateNumber), previousVersionName_}});
        return;
      }
      apply(UpdaterEvent::OlderVersionRequested);
      std::string url = previousVersionUrl(currentUrl_, previousVersionName_);
      startDownload(&url, settings::maxVersionFileBytes);
      return;
    }
  }
}

void Updater::stepUpdaterDownload() {
  if (pollTransfer(Status::kEngineUpdaterNotFetched, &Updater::restartDownload) != Poll::Usable) return;
  // The new updater is code that will run: it must be exactly the file whose
  // digest the signed version file names, and it is stored as downloaded.
  const char* body = currentTransfer_->body();
  std::size_t size = static_cast<std::size_t>(currentTransfer_->contentLength());
  std::string digest = crypto::digestToHex(crypto::sha256OfBuffer(body, size));
  if (digest != decision_.ownDigest) {
    fail(
        app::statusTextWide(Status::kEngineUpdaterNotFetched) +
        app::statusTextWide(Status::kEngineUpdaterDigestDiffers, {currentUrl_, digest, decision_.ownDigest}));
    currentTransfer_.reset();
    return;
  }
  savedUpdaterName_ = makeCacheToken() + "_" + savedUpdaterName_;
  // Its name goes into the journal first, so that a later clean-up removes
  // this copy, should it never be started, and nothing else.
  if (recordSavedUpdater(settings_.sinks, savedUpdaterName_) &&
      storeFileExactly(settings_.sinks, savedUpdaterName_, reinterpret_cast<const unsigned char*>(body),
                       size)) {
    platform::makeExecutable(savedUpdaterName_.c_str());  // it is started next
    apply(UpdaterEvent::UpdaterStored);
  } else {
    statusText_ +=
        app::statusTextWide(Status::kEngineFileNotUpdated) + platform::widenBytes(savedUpdaterName_);
    apply(UpdaterEvent::Failed);
  }
  currentTransfer_.reset();
}

void Updater::stepPacketDownload() {
  // A retry fetches the same first entry again, from where its part file ends.
  if (pollTransfer(Status::kEngineNoConnection, &Updater::startNextPacket) != Poll::Usable) return;
  const formats::PacketEntry& entry = decision_.downloadList.front();
  if (part_) {
    installFromPartFile(entry);
    return;
  }
  // A packet line without an archive token (admitted by the legacy setting)
  // is installed from memory.
  const std::int64_t length = currentTransfer_->contentLength();
  // The stored packet is unpacked where the transfer holds it: a copy would
  // keep it in memory twice beside its plain form.
  auto* body = reinterpret_cast<unsigned char*>(currentTransfer_->bodyInPlace());
  statusText_.clear();
  const PacketContents expected = packetContents(entry);
  const bool installed = installPacketBody(settings_.sinks, body, static_cast<std::size_t>(length),
                                           packetFileName_, expected, statusText_);
  doneBytes_ = Wm3::saturatingAdd(doneBytes_, length);
  currentTransfer_.reset();
  decision_.downloadList.erase(decision_.downloadList.begin());
  apply(installed ? UpdaterEvent::PacketInstalled : UpdaterEvent::Failed);
}

PacketContents Updater::packetContents(const formats::PacketEntry& entry) const {
  PacketContents expected{entry.files, entry.digest, entry.archiveDigest,
                          static_cast<std::uint64_t>(entry.size > 0 ? entry.size : 0)};
  expected.forms = memberForms(installPatterns_, entry.files);
  return expected;
}

void Updater::startNextPacket() {
  if (decision_.downloadList.empty()) {
    apply(UpdaterEvent::NoPacketLeft);  // and the mark rises
    return;
  }
  apply(UpdaterEvent::PacketRequested);
  const formats::PacketEntry& entry = decision_.downloadList.front();
  packetFileName_ = afterLastSlash(entry.url);
  if (!preparePartFile(entry)) return;
  std::string copy = entry.url;
  startDownload(&copy, packetResponseLimit(entry));
}

std::int64_t Updater::getTotalBytes() const {
  if (state_ == UpdaterState::UpdaterDownload) {
    return currentTransfer_ ? currentTransfer_->contentLength() : 1;
  }
  const std::int64_t total = Wm3::saturatingMultiply(totalBytes_, std::int64_t{2});
  return total > 1 ? total : 1;
}

std::int64_t Updater::getArchiveBytes() const { return totalBytes_ > 1 ? totalBytes_ : 1; }

std::int64_t Updater::getDoneBytes() const {
  if (state_ == UpdaterState::UpdaterDownload)
    return currentTransfer_ ? currentTransfer_->bytesReceived() : 0;
  // A finished packet counts twice (received, unpacked); the current one its
  // kept part, what came of it so far, and what of it is unpacked.
  std::int64_t done = Wm3::saturatingMultiply(doneBytes_, std::int64_t{2});
  done = Wm3::saturatingAdd(done, partKept_);
  done = Wm3::saturatingAdd(done, currentTransfer_ ? currentTransfer_->bytesReceived() : 0);
  return Wm3::saturatingAdd(done, unpackedBytes_);
}

int Updater::getElapsedMs() const { return static_cast<int>(lastStepTick_ - startTick_); }

int Updater::getPacketsDone() const {
  return decision_.packetCount - static_cast<int>(decision_.downloadList.size());
}

}  // namespace engine
