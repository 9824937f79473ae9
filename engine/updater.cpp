#include "engine/updater.h"

#include <cstdio>
#include <vector>

#include "crypto/digest.h"
#include "engine/download.h"
#include "engine/game_files.h"
#include "engine/packet_install.h"
#include "net/transfer.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/time.h"
#include "app/applog.h"
#include "app/ui_texts.h"
#include "updater_settings.h"

namespace {

std::string afterLastSlash(const std::string& url) {
  std::string::size_type slash = url.rfind('/');
  return slash == std::string::npos ? std::string() : url.substr(slash + 1);
}

DecisionSettings decisionSettings(const UpdaterSettings& settings) {
  DecisionSettings decision;
  decision.noHash = settings.noHash;
  decision.fullUpdateMode = settings.fullUpdateMode;
  return decision;
}
}  // namespace

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {
  decision_.ownDigest = ownExecutableDigest(settings_.programPath.c_str());
  publicKey_.text = settings_.publicKey;
  proxy_ = settings_.proxy;
  if (proxy_.enabled) app::logLine("proxy " + proxy_.host + ":" + std::to_string(proxy_.port));
  startTick_ = platform::tickCount();
  lastStepTick_ = startTick_;
}

Updater::~Updater() = default;

void Updater::fail(const std::u16string& text) {
  statusText_ = text;
  state_ = UpdaterState::Failed;
}

bool Updater::step() {
  lastStepTick_ = platform::tickCount();
  const UpdaterState before = state_;
  waited_ = false;
  const bool stop = stepState();
  workNow_ = !stop && (state_ != before || !waited_);
  return stop;
}

bool Updater::stepState() {
  switch (state_) {
    case UpdaterState::Start:
      if (settings_.host.empty()) {
        state_ = UpdaterState::Failed;
        return true;
      }
      if (!settings_.localMode) {
        std::string url =
            settings_.host + ":" + std::to_string(settings_.port) + settings_.versionPath + "?" + makeCacheToken();
        startDownload(&url, settings::maxVersionFileBytes);
        if (state_ == UpdaterState::Failed) return true;
      }
      state_ = UpdaterState::WaitVersion;
      return false;
    case UpdaterState::WaitVersion:
      return settings_.localMode && versionFilesProcessed_ == 0 ? stepWaitLocalVersion() : stepWaitVersion();
    case UpdaterState::CheckDone:
      totalBytes_ = 0;
      decision_.packetCount = 0;
      for (const PacketEntry& entry : decision_.downloadList) {
        totalBytes_ += entry.size;
        ++decision_.packetCount;
      }
      startNextPacket();
      return false;
    case UpdaterState::UpdaterDownload:
      return stepUpdaterDownload();
    case UpdaterState::PacketDownload:
      return stepPacketDownload();
    case UpdaterState::PacketNext:
      startNextPacket();
      return false;
    case UpdaterState::Offline:
    case UpdaterState::UpdaterSaved:
    case UpdaterState::Finished:
      waited_ = true;  // nothing more to do here: the shell acts
      return false;
    case UpdaterState::Failed:
    default:
      return true;
  }
}

bool Updater::stepWaitLocalVersion() {
  const std::string& path = settings_.localVersionFile;
  std::FILE* file = platform::openFile(path.c_str(), "rb");
  if (file == nullptr) {
    fail(u"local file not found: " + bytesToWide(path));
    return false;
  }
  std::int64_t size = platform::fileSize(path.c_str());
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 0) + 1, 0);
  std::size_t got = std::fread(buffer.data(), 1, buffer.size() - 1, file);
  std::fclose(file);
  if (size < 0 || got < buffer.size() - 1) {
    fail(u"read error from local file: " + bytesToWide(path));
    return false;
  }
  processVersionText(buffer.data(), true);
  ++versionFilesProcessed_;
  return false;
}

Updater::Poll Updater::pollTransfer(std::size_t noTransferText, void (Updater::*restart)()) {
  if (!currentTransfer_) {
    fail(app::uiTexts[noTransferText]);
    return Poll::Stop;
  }
  if (!currentTransfer_->step()) {
    waited_ = !currentTransfer_->canStepNow();
    return Poll::Pending;
  }
  switch (checkTransferResult()) {
    case kTransferRetry:
      (this->*restart)();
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

bool Updater::stepWaitVersion() {
  if (Poll poll = pollTransfer(app::TEXT_NO_CONNECTION, &Updater::restartDownload); poll != Poll::Usable) {
    return poll == Poll::Stop;
  }
  std::u16string reason;
  const auto* body = reinterpret_cast<const std::uint8_t*>(currentTransfer_->getBody());
  std::unique_ptr<char[]> plain = crypto::decryptSignedData(
      static_cast<std::size_t>(currentTransfer_->getContentLength()), body, publicKey_, reason);
  if (!plain) {
    fail(u"no data decrypted");
    return true;
  }
  processVersionText(plain.get(), versionFilesProcessed_ == 0);
  ++versionFilesProcessed_;
  return false;
}

void Updater::processVersionText(const char* text, bool isFirst) {
  VersionStep result = applyVersionText(decision_, text, isFirst, decisionSettings(settings_));
  currentTransfer_.reset();
  // A walk back must move to older files only, so a cycle of version files
  // cannot keep the run going.
  if (!isFirst && result.outcome != VersionOutcome::Failed && result.updateNumber >= previousChainNumber_) {
    fail(u"Bad VersionFile! (" + bytesToWide(previousVersionName_) + u" does not precede update " +
         bytesToWide(std::to_string(previousChainNumber_)) + u")");
    return;
  }
  if (isFirst && settings_.fullUpdateMode &&
      (result.outcome == VersionOutcome::CheckDone || result.outcome == VersionOutcome::FetchPrevious)) {
    // No new updater is wanted now, so a copy saved by an earlier run whose
    // self-renewal was cut off (killed before it started the copy, or while
    // it saved it) will never be started: it goes.
    removeLeftBehindUpdaterCopies();
  }
  switch (result.outcome) {
    case VersionOutcome::Failed:
      fail(result.statusText);
      return;
    case VersionOutcome::NewUpdater:
      state_ = UpdaterState::UpdaterDownload;
      if (settings_.fullUpdateMode) {
        savedUpdaterName_ = result.updaterFileName;
        startDownload(&result.updaterUrl, settings::maxUpdaterBytes);
      }
      return;
    case VersionOutcome::CheckDone:
      state_ = UpdaterState::CheckDone;
      return;
    case VersionOutcome::FetchPrevious: {
      previousVersionName_ = result.previousVersionName;
      previousChainNumber_ = result.updateNumber;
      if (settings_.localMode) {
        // The local file stands only for the newest version file; older ones
        // have no source in this mode.
        fail(u"no source for the older version file " + bytesToWide(previousVersionName_) +
             u" in local mode");
        return;
      }
      state_ = UpdaterState::WaitVersion;
      std::string url = previousVersionUrl(currentUrl_, previousVersionName_);
      startDownload(&url, settings::maxVersionFileBytes);
      return;
    }
  }
}

bool Updater::stepUpdaterDownload() {
  if (Poll poll = pollTransfer(app::TEXT_FAIL_DOWN_UPDATER, &Updater::restartDownload);
      poll != Poll::Usable) {
    return poll == Poll::Stop;
  }
  // The new updater is code that will run: it must be exactly the file whose
  // digest the signed version file names, and it is stored as downloaded.
  const char* body = currentTransfer_->getBody();
  std::size_t size = static_cast<std::size_t>(currentTransfer_->getContentLength());
  std::string digest = crypto::digestToHex(crypto::sha256OfBuffer(body, size));
  if (digest != decision_.ownDigest) {
    fail(app::uiTexts[app::TEXT_FAIL_DOWN_UPDATER] + u"\n" + bytesToWide(currentUrl_) + u"\nSHA-256 " +
         bytesToWide(digest) + u" differs from the published " + bytesToWide(decision_.ownDigest));
    currentTransfer_.reset();
    return false;
  }
  state_ = UpdaterState::UpdaterSaved;
  savedUpdaterName_ = makeCacheToken() + "_" + savedUpdaterName_;
  // Its name goes into the journal first, so that a later clean-up removes
  // this copy, should it never be started, and nothing else.
  if (recordSavedUpdater(savedUpdaterName_) &&
      storeFileExactly(savedUpdaterName_, reinterpret_cast<const unsigned char*>(body), size)) {
    platform::makeExecutable(savedUpdaterName_.c_str());  // it is started next
  } else {
    state_ = UpdaterState::Failed;
    statusText_ += app::uiTexts[app::TEXT_FAIL_FILE_UPDATE] + bytesToWide(savedUpdaterName_);
  }
  currentTransfer_.reset();
  return false;
}

bool Updater::stepPacketDownload() {
  // A retry fetches the same first entry again.
  if (Poll poll = pollTransfer(app::TEXT_NO_CONNECTION, &Updater::startNextPacket); poll != Poll::Usable) {
    return poll == Poll::Stop;
  }
  state_ = UpdaterState::PacketNext;
  const PacketEntry& entry = decision_.downloadList.front();
  const std::int64_t length = currentTransfer_->getContentLength();
  // The stored packet is unpacked where the transfer holds it: a copy would
  // keep it in memory twice beside its plain form.
  auto* body = reinterpret_cast<unsigned char*>(currentTransfer_->getBodyInPlace());
  statusText_.clear();
  PacketContents expected{entry.files, entry.digest, entry.archiveDigest,
                          static_cast<std::uint64_t>(entry.size > 0 ? entry.size : 0)};
  if (!installPacketBody(body, static_cast<std::size_t>(length), packetFileName_, expected, statusText_)) {
    state_ = UpdaterState::Failed;
  }
  doneBytes_ += length;
  currentTransfer_.reset();
  decision_.downloadList.erase(decision_.downloadList.begin());
  return false;
}

void Updater::startNextPacket() {
  if (decision_.downloadList.empty()) {
    state_ = UpdaterState::Finished;
    return;
  }
  state_ = UpdaterState::PacketDownload;
  const PacketEntry& entry = decision_.downloadList.front();
  packetFileName_ = afterLastSlash(entry.url);
  std::string copy = entry.url;
  // The signed version file gives the packet's size when it gives one.
  startDownload(&copy, entry.size > 0 ? entry.size + settings::responseHeaderRoom : settings::maxPacketBytes);
}

std::int64_t Updater::getTotalBytes() const {
  if (state_ == UpdaterState::UpdaterDownload) {
    return currentTransfer_ ? currentTransfer_->getContentLength() : 1;
  }
  return totalBytes_ > 1 ? totalBytes_ : 1;
}

std::int64_t Updater::getDoneBytes() const {
  return doneBytes_ + (currentTransfer_ ? currentTransfer_->getBodyBytesReceived() : 0);
}

int Updater::getElapsedMs() const { return static_cast<int>(lastStepTick_ - startTick_); }

int Updater::getPacketsDone() const {
  return decision_.packetCount - static_cast<int>(decision_.downloadList.size());
}
