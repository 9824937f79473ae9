// The update engine: one object that the shell steps until a check or an
// update is over, and asks for its state, texts and progress.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/signed_data.h"
#include "engine/proxy.h"
#include "engine/update_decision.h"

class Transfer;

// The numbers are part of the interface: the shell compares them.
enum class UpdaterState : int {
  Start = 0,
  Offline = 1,
  WaitVersion = 2,
  CheckDone = 3,
  UpdaterDownload = 4,
  UpdaterSaved = 5,
  PacketDownload = 6,
  PacketNext = 7,
  Finished = 8,
  Failed = 9,
};

class Updater {
 public:
  // host: the update server for the version file; port: its port (80 in a
  // release; the tests use a loopback server's port).
  explicit Updater(const std::string& host, int port = 80);
  virtual ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // One small piece of work; true when stepping should stop.
  virtual bool step();
  virtual UpdaterState getState() const { return state_; }
  virtual bool isUpToDate() const { return decision_.downloadList.empty(); }
  virtual const std::string& getLocalFileName() const { return localFileName_; }
  virtual const std::string& getVersionDigest() const { return decision_.versionDigest; }
  virtual const std::u16string& getStatusText() const { return statusText_; }
  virtual int getTotalBytes() const;
  virtual int getDoneBytes() const;
  virtual int getElapsedMs() const;

  int getPacketsDone() const;
  int getPacketCount() const { return decision_.packetCount; }
  int getChainUpdateNumber() const { return decision_.chainUpdateNumber; }
  const UpdateDecision& getDecision() const { return decision_; }
  const std::string& getCurrentUrl() const { return currentUrl_; }

 private:
  friend void startDownload(Updater&, const std::string*);
  friend int checkTransferResult(Updater&);
  friend bool retryOrGiveUp(Updater&);

  enum class Poll { Pending, Stop, Usable };
  // Polls the current transfer: Pending while it runs or after a retry was
  // started with `restart`, Stop when step() must return true, Usable when its
  // answer can be used. Without a transfer the run fails with that text.
  Poll pollTransfer(std::size_t noTransferText, void (Updater::*restart)());
  void restartDownload();
  bool stepWaitVersion();
  bool stepWaitLocalVersion();
  bool stepUpdaterDownload();
  bool stepPacketDownload();
  void processVersionText(const char* text, bool isFirst);
  void startNextPacket();
  void fail(const std::u16string& text);

  std::string host_;
  int port_;
  UpdaterState state_ = UpdaterState::Start;
  std::unique_ptr<Transfer> currentTransfer_;
  std::u16string statusText_;
  std::string localFileName_;
  UpdateDecision decision_;
  std::string currentUrl_;
  int versionFilesProcessed_ = 0;
  std::string previousVersionName_;  // the older version file being fetched
  int previousChainNumber_ = 0;      // update number of the file that named it
  int totalBytes_ = 1;
  int doneBytes_ = 0;
  std::uint32_t startTick_ = 0;
  std::uint32_t lastStepTick_ = 0;
  crypto::PublicKey publicKey_;
  ProxySettings proxy_;
};

// The one engine of the process, or none.
extern Updater* currentUpdater;
