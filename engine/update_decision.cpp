#include "engine/update_decision.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/status.h"
#include "crypto/digest.h"
#include "engine/game_files.h"
#include "platform/time.h"

namespace engine {

namespace {

// The patch packet of a version: packet 0, wherever the disk put it.
const formats::PacketEntry* patchPacket(const formats::VersionRecord& record) {
  if (!record.neededPackets.empty() && record.neededPackets.front().index == 0)
    return &record.neededPackets.front();
  if (!record.presentPackets.empty()) return &record.presentPackets.front();
  return nullptr;
}

}  // namespace

std::string ownExecutableDigest(const char* path) { return crypto::digestToHex(crypto::sha256OfFile(path)); }

VersionStep applyVersionText(UpdateDecision& decision, const char* text, bool isFirst,
                             const DecisionSettings& settings) {
  if (text == nullptr) text = "";
  if (isFirst && text[0] != '\0') {
    std::uint8_t digest[16];
    crypto::md5OfBuffer(text, std::strlen(text), digest);
    decision.versionDigest = crypto::bytesToHex(digest, sizeof digest);
  }
  formats::VersionRecord record = parseVersionText(text, settings.gameDirectory, &decision.fileDigests);
  settings.sinks.logLine(
      app::statusLogLine(app::Status::kEngineVersion, {std::to_string(record.updateNumber)}));

  VersionStep step;
  step.updateNumber = record.updateNumber;
  if (record.failed) {
    step.outcome = VersionOutcome::Failed;
    step.statusText = record.parseErrorText;
    return step;
  }
  if (settings.fullUpdateMode) {
    // A packet that matches the disk is not written again, so nothing else
    // removes what a write of one of its files left when it was cut off in an
    // earlier run after the file already had its content.
    for (const formats::PacketEntry& packet : record.presentPackets) {
      for (const std::string& file : packet.files) {
        removeCutOffTemporary(settings.sinks, settings.gameDirectory, file);
      }
    }
  }

  // An own digest of "0" means the running executable could not be read:
  // whatever the file names, this updater cannot be the published one.
  if (isFirst && !settings.noHash &&
      (record.updaterDigest != decision.ownDigest || decision.ownDigest == "0")) {
    step.outcome = VersionOutcome::NewUpdater;
    if (settings.fullUpdateMode) {
      decision.ownDigest = record.updaterDigest;
      step.updaterUrl = record.updaterUrl;
      step.updaterFileName = record.updaterFileName;
    }
    return step;
  }

  step.outcome = VersionOutcome::CheckDone;
  if (isFirst) step.updaterFileName = record.updaterFileName;
  if (record.neededPackets.empty()) {
    // This version is on disk: bring it forward one patch per newer version.
    for (const formats::VersionRecord& newer : decision.versionChain) {
      if (const formats::PacketEntry* patch = patchPacket(newer)) {
        decision.downloadList.insert(decision.downloadList.begin(), *patch);
      }
    }
    return step;
  }

  decision.versionChain.push_back(record);
  if (!record.previousVersionName.empty() && record.updateNumber != 0) {
    if (settings.fullUpdateMode) {
      decision.chainUpdateNumber = record.updateNumber;
      step.outcome = VersionOutcome::FetchPrevious;
      step.previousVersionName = record.previousVersionName;
    } else {
      decision.packetCount = int(record.neededPackets.size());
    }
    return step;
  }

  // A full version is reached without finding one on disk: everything of the
  // newest version that differs from the disk.
  const formats::VersionRecord& newest = decision.versionChain.front();
  decision.downloadList.insert(decision.downloadList.end(), newest.neededPackets.begin(),
                               newest.neededPackets.end());
  return step;
}

std::string makeCacheToken() {
  const std::uint64_t counter = std::uint64_t(platform::performanceCounter());
  char token[128];
  std::snprintf(token, sizeof token, "%" PRIx32 "%" PRIx32 "%" PRIx32, platform::tickCount(),
                std::uint32_t(counter), std::uint32_t(counter >> 32));
  return token;
}

std::string previousVersionUrl(const std::string& currentUrl, const std::string& previousVersionName) {
  const std::size_t slash = currentUrl.rfind('/');
  const std::string directory = slash == std::string::npos ? currentUrl : currentUrl.substr(0, slash);
  return directory + "/" + previousVersionName + "?" + makeCacheToken();
}

VersionStep runUpdateDecision(UpdateDecision& decision, const std::string& newestText,
                              const DecisionSettings& settings, const FetchVersionText& fetchPrevious) {
  VersionStep step = applyVersionText(decision, newestText.c_str(), true, settings);
  while (step.outcome == VersionOutcome::FetchPrevious) {
    std::string text;
    if (!fetchPrevious || !fetchPrevious(step.previousVersionName, text)) return step;
    step = applyVersionText(decision, text.c_str(), false, settings);
  }
  return step;
}

}  // namespace engine
