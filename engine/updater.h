// The update engine: one object that the shell steps until a check or an
// update is over, and asks for its state, texts and progress.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/status.h"
#include "archive/install_form.h"
#include "crypto/signed_data.h"
#include "engine/download.h"
#include "engine/http_transport.h"
#include "engine/packet_install.h"
#include "engine/proxy.h"
#include "engine/sinks.h"
#include "engine/transport.h"
#include "engine/update_decision.h"
#include "engine/updater_machine.h"
#include "engine/updater_state.h"

namespace engine {

// Everything a run of the engine depends on, handed over when it is made.
// The shell builds it from the options and the process-wide records.
struct UpdaterSettings {
  std::string host;            // the update server for the version file
  int port = 80;               // its port (the tests use a loopback server's)
  std::string versionPath;     // server path of the newest version file
  std::string programPath;     // the running updater, whose digest is compared
  std::string publicKey;       // the publisher's key text
  ProxySettings proxy;         // the user's proxy, read once by the caller
  bool noHash = false;         // the updater digest is not compared
  bool fullUpdateMode = true;  // interactive update rather than a check
  // The newest version file is read from this local plain-text file instead
  // of the server; older ones cannot be had then.
  bool localMode = false;
  std::string localVersionFile;
  // What a version file must be to be trusted (formats/version_binding.h):
  // the "<edition>.<endowment>" its binding record names.
  std::string forName;
  // Admits version files without a binding record and packet lines without
  // the archive SHA-256 (settings::allowLegacyVersionFiles in the shell).
  bool allowLegacy = false;
  // The floor: the lowest update number taken as the newest version file.
  int minUpdateNumber = 0;
  // The high-water mark: a file holding the decimal update number of the
  // newest version file a full update run (not in local mode) has brought the
  // game to; a newest file below it is refused. Empty: no mark is kept.
  std::string markPath;
  // The network and the time of the run: the HTTP transport and the system's
  // clock unless a test gives its own. Used on the thread that steps the
  // Updater; the clock gives the run's deadline, the waits between retries
  // and the UTC time the `expires` of a record is compared with.
  std::shared_ptr<engine::Transport> transport = engine::httpTransport();
  std::shared_ptr<engine::Clock> clock = engine::systemClock();
  // Called on a transport worker thread whenever a download has moved on, so
  // that the one who steps the engine can sleep until then (see
  // hasWorkNow); none leaves it to poll. Must be quick and never block.
  std::function<void()> wake;
  // The run's updater.log lines and the errors for the user (none: dropped);
  // called on the thread that steps the Updater.
  EngineSinks sinks;
};

// REQUIRES: one thread. The shell makes, steps and reads an Updater from one
// thread (the main thread, or the caller of CheckVersion); the transport's
// worker never touches it.
class Updater {
 public:
  explicit Updater(UpdaterSettings settings);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // One small piece of work; true when stepping should stop.
  bool step();
  // True when the last step moved the state or did a piece of work, so that
  // the next one may go on at once; false when it only found its download
  // waiting for the network (the settings' wake tells when that changes) or
  // had nothing to do.
  bool hasWorkNow() const { return workNow_; }
  UpdaterState getState() const { return state_; }
  bool isUpToDate() const { return decision_.downloadList.empty(); }
  // The name the new updater was saved under (state UpdaterSaved).
  const std::string& getSavedUpdaterName() const { return savedUpdaterName_; }
  // The archive being fetched or installed: the packet URL after its last "/".
  const std::string& getPacketFileName() const { return packetFileName_; }
  const std::string& getVersionDigest() const { return decision_.versionDigest; }
  const std::u16string& getStatusText() const { return statusText_; }
  // The bar's measure: while packets are fetched, every archive byte counts
  // twice, once received and once unpacked.
  std::int64_t getTotalBytes() const;
  std::int64_t getDoneBytes() const;
  // The packets' archive bytes (the total the packet text names).
  std::int64_t getArchiveBytes() const;
  // Of the done bytes, those this run did not receive: the parts of earlier
  // runs it resumed. The rate of the transfer leaves them out.
  std::int64_t getCarriedBytes() const { return carriedBytes_; }
  int getElapsedMs() const;

  int getPacketsDone() const;
  int getPacketCount() const { return decision_.packetCount; }
  int getChainUpdateNumber() const { return decision_.chainUpdateNumber; }
  const UpdateDecision& getDecision() const { return decision_; }
  const std::string& getCurrentUrl() const { return currentUrl_; }
  // Retries made by this run over all its downloads.
  int getRetryCount() const { return retryCount_; }

 private:
  enum class Poll { Pending, Stop, Usable };
  // Sets the state from the transition function and does its actions: the
  // one place the state changes. Notes the step's stop and wait.
  void apply(UpdaterEvent event);
  // One step, by state: its work, turned into events; step() notes around it
  // whether it did work.
  void stepState();
  // Polls the current transfer: Pending while it runs or after a retry was
  // started with `restart`, Stop when step() must return true, Usable when its
  // answer can be used. Without a transfer the run fails with that text.
  Poll pollTransfer(app::Status noTransfer, void (Updater::*restart)());
  void restartDownload();
  void stepWaitVersion();
  void stepWaitLocalVersion();
  void stepUpdaterDownload();
  void stepPacketDownload();
  void processVersionText(const char* text, bool isFirst);
  // Checks the binding record of a version text before the decision sees it
  // (and, for the newest, the floor and the mark); false when it is refused.
  bool admitVersionText(const char* text, bool isFirst);
  // Fails the run with the report's text and logs its line ("refused: " and the text).
  void refuse(const app::Report& report);
  // The stored high-water mark; -1 when there is none or it cannot be read.
  int storedMark() const;
  // Stores the newest file's update number as the mark when it is higher.
  void raiseMark();
  void startNextPacket();
  // Opens the part file of the first packet and sets up its download from
  // where the kept part ends; false when the run failed (no room, or the part
  // file cannot be written).
  bool preparePartFile(const formats::PacketEntry& entry);
  // Removes the part files of the game directory that no packet of this run needs.
  void removeUnneededPartFiles();
  // The finished packet from its part file: joined with a part that turned out
  // wrong, it is fetched again from byte 0; else installed and the part file
  // removed.
  void installFromPartFile(const formats::PacketEntry& entry);
  // What the version file says of the packet, with each member's form under
  // the newest file's install patterns.
  PacketContents packetContents(const formats::PacketEntry& entry) const;
  void removePartFile();
  void fail(const std::u16string& text);
  // The run's deadline (see cmake/settings.cmake): true when it has passed in
  // a state that still waits for the network; the run is then Offline.
  bool deadlinePassed();
  // Extends the deadline by what a download of at most responseBytes may take.
  void allowDownload(std::int64_t responseBytes);

  // Downloads (engine/updater_download.cpp).
  // Starts a GET of `url` ("host[:port]/path") as the current transfer,
  // through the proxy when one is enabled. A missing URL or one without "/"
  // fails the run with the reason (false); the current transfer is then none. A
  // response larger than maxResponseBytes (header included) fails the transfer.
  bool startDownload(const std::string* url, std::int64_t maxResponseBytes);
  // Judges the finished current transfer: usable (HTTP 200 that is no HTML
  // page), retry started (the caller starts the download again), or stop
  // (state Failed or Offline).
  TransferResult checkTransferResult();
  // True when another attempt may follow (the third retry on goes without the
  // proxy); false after the sixth retry.
  bool retryOrGiveUp();

  const UpdaterSettings settings_;
  UpdaterState state_ = UpdaterState::Start;
  std::unique_ptr<engine::Download> currentTransfer_;
  std::u16string statusText_;
  std::string savedUpdaterName_;
  std::string packetFileName_;
  UpdateDecision decision_;
  std::string currentUrl_;
  int versionFilesProcessed_ = 0;
  std::string previousVersionName_;  // the older version file being fetched
  int previousChainNumber_ = 0;      // update number of the file that named it
  std::string expectedPrev_;         // `prev` of the last version file admitted
  int newestUpdateNumber_ = -1;      // update number of the newest file admitted
  // The newest file's install patterns: how every packet of the run is
  // installed (the builder digested the newest release's files with them).
  archive::InstallPatterns installPatterns_;
  std::int64_t totalBytes_ = 1;
  std::int64_t doneBytes_ = 0;
  std::int64_t currentLimit_ = 0;
  // The part file the current packet streams to (engine/download.h); none for
  // other downloads and for packets without an archive token.
  std::shared_ptr<PartFile> part_;
  std::int64_t partKept_ =
      0;  // part file bytes the current download does not count (kept before it; all once done)
  std::int64_t unpackedBytes_ = 0;  // of the packet being installed
  std::int64_t carriedBytes_ = 0;   // see getCarriedBytes
  std::string carriedFor_;  // the part whose kept bytes are in carriedBytes_         // largest response of
                            // the current download
  int retryCount_ = 0;      // retries of this run, over all its downloads
  std::uint32_t startTick_ = 0;
  // The run's time on the settings' clock between its steps, added up step
  // by step so that a run longer than the clock's 32-bit wrap is measured
  // whole; the work inside a step does not count.
  std::uint32_t runTick_ = 0;
  std::int64_t runMs_ = 0;
  std::int64_t deadlineMs_ = 0;
  std::uint32_t lastStepTick_ = 0;
  bool workNow_ = true;
  bool stop_ = false;    // this step ends the stepping
  bool waited_ = false;  // this step only found the download waiting
  crypto::PublicKey publicKey_;
  ProxySettings proxy_;  // the settings' proxy, turned off for the last retries
};

}  // namespace engine
