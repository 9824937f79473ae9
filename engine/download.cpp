/*
 * Names part files and writes a download into one while keeping its digest, length and first bytes
 * in step with what was written. open either replays a kept part through note or starts empty;
 * begin then decides from the status and range whether the body is appended, restarted or dropped.
 * write feeds both the file and note, and close reports errors that buffering held back. sha256Hex
 * ends the digest, so it comes after the last write.
 */
#include "engine/download.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "crypto/digest.h"
#include "platform/contained_files.h"
#include "platform/files.h"

namespace engine {
namespace {

constexpr const char* kPartPrefix = "updater-";
constexpr const char* kPartSuffix = ".part";
constexpr std::size_t kDigestDigits = 64;
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

bool isLowerHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string partFileName(const std::string& archiveDigest) {
  const std::string digest = crypto::lowercaseAscii(archiveDigest);
  if (digest.size() != kDigestDigits || !isLowerHex(digest)) return std::string();
  return kPartPrefix + digest + kPartSuffix;
}

bool isPartFileName(const std::string& name) {
  const std::size_t prefix = std::strlen(kPartPrefix);
  const std::size_t suffix = std::strlen(kPartSuffix);
  // The exact length, 8 + 64 + 5 = 77, is tested first, which keeps the positions used by the
  // later comparisons inside the name. Uppercase digits are refused here, whereas partFileName
  // lowercases them.
  return name.size() == prefix + kDigestDigits + suffix && name.compare(0, prefix, kPartPrefix) == 0 &&
         name.compare(prefix + kDigestDigits, suffix, kPartSuffix) == 0 &&
         isLowerHex(name.substr(prefix, kDigestDigits));
}

PartFile::PartFile(std::string path, std::int64_t size) : path_(std::move(path)), size_(size) {}

PartFile::~PartFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void PartFile::note(const char* data, std::size_t size) {
  digest_.update(data, size);
  // Fills head_ across several pieces and leaves its last byte 0. With 10 bytes already noted, a
  // piece of 100 adds 5 to head_, while length_ grows by the full 100.
  if (length_ < static_cast<std::int64_t>(sizeof head_ - 1)) {
    const std::size_t n = std::min(size, sizeof head_ - 1 - static_cast<std::size_t>(length_));
    std::memcpy(head_ + length_, data, n);
  }
  length_ += static_cast<std::int64_t>(size);
}

// Digest, head and length go back to zero together with the file, since they must describe the
// same bytes.
bool PartFile::startEmpty() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  digest_.reset();
  std::memset(head_, 0, sizeof head_);
  length_ = 0;
  platform::deleteContainedFile(std::string(), path_);  // a regular file only
  file_ = platform::createNewFile(path_.c_str());       // refuses whatever is left there
  return file_ != nullptr;
}

bool PartFile::open(std::int64_t resumeFrom) {
  resumeFrom_ = 0;
  if (resumeFrom <= 0) return startEmpty();
  if (!platform::isContainedRegularFile(std::string(), path_)) return false;
  std::FILE* kept = platform::openFile(path_.c_str(), "rb");
  if (kept == nullptr) return false;
  std::vector<char> piece(kReadPiece);
  // The hash state of the earlier run is gone, so the kept bytes are hashed again. A file shorter
  // than resumeFrom ends the loop early and makes open fail.
  while (length_ < resumeFrom) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), resumeFrom - length_));
    const std::size_t got = std::fread(piece.data(), 1, want, kept);
    if (got == 0) break;
    note(piece.data(), got);
  }
  std::fclose(kept);
  if (length_ != resumeFrom) return false;
  file_ = platform::openFile(path_.c_str(), "ab");
  resumeFrom_ = resumeFrom;
  return file_ != nullptr;
}

bool PartFile::begin(int statusCode, const ByteRange& range) {
  if (file_ == nullptr) return false;
  if (statusCode == 206 && resumeFrom_ > 0) {
    took_ = true;
    // With 1000 bytes kept of 5000, only the range 1000 to 4999 of 5000 is accepted.
    if (range.first == resumeFrom_ && range.last == size_ - 1 && range.complete == size_) {
      resumed_ = true;
      return true;
    }
    // A part that does not continue ours: nothing of it is wanted, and the
    // download ends at its first bytes.
    mismatched_ = true;
    if (!startEmpty()) failed_ = true;
    return true;
  }
  if (statusCode != 200) return false;
  // A 200 carries the body from byte 0, so the kept bytes must go or the file would hold them
  // twice.
  if (resumeFrom_ > 0 && !startEmpty()) {
    failed_ = true;
    return false;
  }
  took_ = true;
  return true;
}

bool PartFile::write(const char* data, std::size_t size) {
  // Refusing the first piece after a mismatch is what ends that download.
  if (file_ == nullptr || failed_ || mismatched_) return false;
  if (std::fwrite(data, 1, size, file_) != size) {
    failed_ = true;
    return false;
  }
  // Noted after the full write succeeded, so the digest does not count a piece that was cut short.
  note(data, size);
  return true;
}

bool PartFile::close() {
  if (file_ != nullptr) {
    // Buffered bytes may fail to reach the disk only at the flush or the close, so both count as
    // write failures.
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) failed_ = true;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
  }
  return !failed_;
}

std::string PartFile::sha256Hex() {
  // The digest is finished once and its hex text kept, so repeated calls return the same string.
  if (hex_.empty()) {
    std::uint8_t out[32];
    digest_.finish(out);
    hex_ = crypto::bytesToHex(out, sizeof out);
  }
  return hex_;
}

}  // namespace engine
