// The update decision taken on each decrypted version file: a new updater, up
// to date, walk back to the previous version file, or the packets to fetch.
// The installed state is never stored; it is recomputed from the game files.
//
// The object that drives a run (the updater's state machine) keeps an
// UpdateDecision, hands it each version text in turn and acts on the step it
// gets back: fetch the new updater, fetch the named previous version file, or
// go on with downloadList.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "engine/game_file_digests.h"
#include "engine/packets_on_disk.h"
#include "engine/sinks.h"

namespace engine {

struct DecisionSettings {
  bool noHash = false;         // the updater digest is not compared
  bool fullUpdateMode = true;  // interactive update rather than a check
  std::string gameDirectory;   // where the game files lie; empty: working directory
  EngineSinks sinks;           // updater.log gets "version <n>" and the temporaries removed
};

// What the chain of version files has shown so far.
// Thread contract: one thread (the one that steps the Updater) uses it and
// calls applyVersionText and runUpdateDecision; the game files are digested
// on worker threads that have ended before those calls return.
struct UpdateDecision {
  // Digest of the running updater's executable: 64 hex digits, or "0" when it
  // cannot be read. Replaced by the published digest when a new updater is
  // fetched in a full update.
  std::string ownDigest;
  std::string versionDigest;                         // MD5 of the newest version text, 32 hex digits
  std::vector<formats::VersionRecord> versionChain;  // records with needed packets, newest first
  std::vector<formats::PacketEntry> downloadList;    // packets to fetch and install, next first
  int chainUpdateNumber = 0;                         // update number whose predecessor is fetched
  int packetCount = 0;                               // set when a check stops walking back
  // The game files read so far in this run, so that a walk back reads each
  // file once; dropped with the decision, never stored.
  GameFileDigests fileDigests;
};

enum class VersionOutcome {
  Failed,         // the text is not a usable version file; statusText says why
  NewUpdater,     // another updater is published; fetch updaterUrl (full update only)
  CheckDone,      // decided: downloadList holds what to fetch (empty: up to date)
  FetchPrevious,  // fetch previousVersionName and hand it over with isFirst false
};

struct VersionStep {
  VersionOutcome outcome = VersionOutcome::Failed;
  std::u16string statusText;
  int updateNumber = 0;
  std::string updaterUrl;           // NewUpdater
  std::string updaterFileName;      // NewUpdater: the new updater's local file name; first file
                                    // otherwise: the file name of the published updater's URL
  std::string previousVersionName;  // FetchPrevious
};

// The digest of a file as the updater compares it with the published one.
std::string ownExecutableDigest(const char* path);

// Takes one decrypted version text; isFirst for the newest file of a run.
// Logs "version <n>" to the application log.
VersionStep applyVersionText(UpdateDecision& decision, const char* text, bool isFirst,
                             const DecisionSettings& settings);

// Tick count and the two halves of the performance counter, "%x%x%x".
std::string makeCacheToken();

// The URL of an older version file beside the one at currentUrl (a URL
// without "/" is taken whole), with a fresh cache token.
std::string previousVersionUrl(const std::string& currentUrl, const std::string& previousVersionName);

// Runs the whole decision from the newest text, fetching each older version
// file through fetchPrevious (by its name; false when it cannot be had, which
// ends the run with that FetchPrevious step).
using FetchVersionText = std::function<bool(const std::string& previousVersionName, std::string& text)>;
VersionStep runUpdateDecision(UpdateDecision& decision, const std::string& newestText,
                              const DecisionSettings& settings, const FetchVersionText& fetchPrevious);

}  // namespace engine
