// The retry rule of the engine's downloads, how a finished one is judged, and
// the part file a packet's archive streams to. The steps themselves are
// members of Updater (engine/updater_download.cpp).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "crypto/sha256.h"
#include "engine/transport.h"

namespace engine {

inline constexpr int kRetriesWithProxy = 3;
inline constexpr int kRetryLimit = 6;

enum TransferResult { kTransferUsable = 0, kTransferRetry = 1, kTransferStop = 2 };

// A packet's archive is received into the game directory under the name
// "updater-<SHA-256 of the archive, 64 lowercase hex digits>.part" (a name no
// game ships), kept when the download is cut so that a retry or a later run
// asks only for the rest, and removed once the packet is installed or refused.
// Empty when the digest is not 64 hex digits.
std::string partFileName(const std::string& archiveDigest);
// Whether the name has the form of a part file's.
bool isPartFileName(const std::string& name);

// The part file of one download: what it holds so far goes through an
// incremental SHA-256 as it is written, so that the finished archive is never
// read again for its digest. Memory stays at one piece whatever the size.
// REQUIRES: begin and write on the transport's thread while the download runs
// (BodyWriter); everything else on the engine's thread, before the download
// starts or once it has finished.
class PartFile final : public BodyWriter {
 public:
  // `path` in the game directory (its root, no directories); `size` the
  // archive's length as the version file gives it.
  PartFile(std::string path, std::int64_t size);
  ~PartFile() override;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Continues the kept part of `resumeFrom` bytes (read through the digest
  // first) or, for 0, starts an empty file (whatever regular file lay there
  // goes; a link there is refused). False when it cannot be opened or read.
  bool open(std::int64_t resumeFrom);
  // 206 with the range that continues the kept part: appended. 200: the
  // whole body, the file started again. 206 with any other range to a range
  // request: the file emptied, the download ended at its first bytes, and
  // mismatched() tells the engine to ask again from byte 0. Anything else
  // stays with the download.
  bool begin(int statusCode, const ByteRange& range) override;
  bool write(const char* data, std::size_t size) override;
  // Closes the file; false when anything could not be written.
  bool close();

  std::int64_t length() const { return length_; }
  // SHA-256 (hex) of the file's bytes; after close.
  std::string sha256Hex();
  // The first bytes of the file (at most 15), 0-terminated.
  const char* head() const { return head_; }
  // The body went to the file (begin took it).
  bool took() const { return took_; }
  bool resumed() const { return resumed_; }
  bool mismatched() const { return mismatched_; }
  bool failed() const { return failed_; }
  const std::string& path() const { return path_; }

 private:
  bool startEmpty();
  void note(const char* data, std::size_t size);

  std::string path_;
  std::int64_t size_;
  std::FILE* file_ = nullptr;
  crypto::Sha256 digest_;
  std::string hex_;
  std::int64_t length_ = 0;
  std::int64_t resumeFrom_ = 0;
  char head_[16] = {};
  bool took_ = false;
  bool resumed_ = false;
  bool mismatched_ = false;
  bool failed_ = false;
};

}  // namespace engine
