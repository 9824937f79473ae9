#include "engine/packet_install.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/applog.h"  // widen
#include "app/status.h"
#include "archive/bunzip.h"
#include "archive/scramble.h"
#include "crypto/digest.h"
#include "crypto/sha256.h"
#include "engine/game_files.h"
#include "formats/archive_reader.h"
#include "formats/game_path.h"
#include "formats/packet_archive.h"
#include "platform/contained_files.h"
#include "platform/disk_space.h"
#include "platform/files.h"
#include "platform/process.h"
#include "updater_settings.h"

namespace engine {

namespace {

using app::Status;

// The end of a packet's status: a failure names the archive; a directory
// refused as a link is named whatever the outcome (nothing is written through
// a link; the player removes it, or puts the real directory in its place, and
// the next run goes on). Returns ok.
bool endReport(bool ok, const std::string& localName, const std::string& linkedDirectory,
               std::u16string& statusText) {
  if (!ok) {
    statusText += app::statusTextWide(Status::kEngineArchiveNamed);
    statusText += app::widen(localName.c_str());
  }
  if (!linkedDirectory.empty()) {
    statusText += app::statusTextWide(Status::kEngineLinkedDirectory);
    statusText += app::widen(linkedDirectory.c_str());
  }
  return ok;
}

// The stored archive as downloaded against what the version file says of it.
bool verifyArchiveBody(const unsigned char* body, std::size_t size, const PacketContents& expected,
                       std::u16string& statusText) {
  if (static_cast<std::uint64_t>(size) != expected.size) {
    statusText += app::statusTextWide(Status::kEnginePacketSizeDiffers);
    return false;
  }
  if (crypto::digestToHex(crypto::sha256OfBuffer(body, size).data()) !=
      crypto::lowercaseAscii(expected.archiveDigest)) {
    statusText += app::statusTextWide(Status::kEnginePacketArchiveDigestDiffers);
    return false;
  }
  return true;
}

// The checks made before anything is written; the members are left in their
// installed form, and those bytes are the ones hashed. False with the reason
// appended to statusText.
bool verifyPacket(formats::PlainArchive& archive, const PacketContents& expected,
                  std::u16string& statusText) {
  bool namesMatch = archive.members.size() == expected.files.size();
  for (std::size_t i = 0; namesMatch && i < archive.members.size(); ++i) {
    namesMatch = archive.members[i].name == expected.files[i];
  }
  if (!namesMatch) {
    statusText += app::statusTextWide(Status::kEnginePacketMembersDiffer);
    return false;
  }
  for (const formats::ArchiveMember& member : archive.members) {
    if (!formats::isSafeGamePath(member.name)) {
      statusText += app::statusTextWide(Status::kEngineFileNotUpdated);
      statusText += u"\n";
      statusText += app::widen(member.name.c_str());
      return false;
    }
  }
  // Every member is in its installed form before the first one is hashed, so
  // nothing changes the hashed bytes before they are written.
  for (std::size_t i = 0; i < archive.members.size(); ++i) {
    const formats::ArchiveMember& member = archive.members[i];
    if (!memberForm(expected, i).plain)
      archive::scrambleBuffer(member.name, archive.data(member), member.size);
  }
  crypto::DigestArea packetDigest{};
  for (const formats::ArchiveMember& member : archive.members) {
    const crypto::DigestArea fileDigest = crypto::sha256OfBuffer(archive.data(member), member.size);
    for (std::size_t b = 0; b < packetDigest.size(); ++b) packetDigest[b] ^= fileDigest[b];
  }
  if (crypto::digestToHex(packetDigest.data()) != crypto::lowercaseAscii(expected.digest)) {
    statusText += app::statusTextWide(Status::kEnginePacketDigestDiffers);
    return false;
  }
  return true;
}

}  // namespace

MemberForm memberForm(const PacketContents& expected, std::size_t index) {
  MemberForm form = index < expected.forms.size() ? expected.forms[index] : MemberForm{};
  if (index < expected.files.size() && archive::keepsPlainForm(expected.files[index])) form.plain = true;
  return form;
}

namespace {

// installPacketBody after its log line.
bool installBody(const EngineSinks& sinks, unsigned char* body, std::size_t size,
                 const std::string& localName, const PacketContents& expected, std::u16string& statusText) {
  if (body == nullptr || size == 0) {
    statusText = app::statusTextWide(Status::kEngineNoDataToSave) + app::widen(localName.c_str());
    return false;
  }
  const bool vouched = !expected.archiveDigest.empty();
  formats::PlainArchive archive;
  bool ok = !vouched || verifyArchiveBody(body, size, expected, statusText);
  if (ok) {
    formats::scrambleArchive(localName, body, size);
    // The body is not needed after this: it goes back to the system as it is
    // unpacked.
    ok = formats::readArchiveReleasingInput(
             body, size, statusText, archive,
             vouched ? formats::ArchiveOrigin::Verified : formats::ArchiveOrigin::Unverified) &&
         verifyPacket(archive, expected, statusText);
  }
  std::string linkedDirectory;
  for (std::size_t i = 0; ok && i < archive.members.size(); ++i) {
    const formats::ArchiveMember& member = archive.members[i];
    sinks.logLine(app::statusLogLine(Status::kEnginePatchFile, {member.name}));
    if (!storeFileExactly(sinks, member.name, archive.data(member), member.size, &linkedDirectory,
                          memberForm(expected, i).executable)) {
      statusText += app::statusTextWide(Status::kEngineFileNotUpdated);
      statusText += u"\n";
      statusText += app::widen(member.name.c_str());
      ok = false;
    }
  }
  return endReport(ok, localName, linkedDirectory, statusText);
}

// The archive file is read, and members are written, in pieces of this size
// (a multiple of 4, as the scrambler takes them).
constexpr std::size_t kPiece = std::size_t{1} << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The size and SHA-256 of a file read in pieces; false when it cannot be read.
bool digestFile(const std::string& path, std::uint64_t& size, std::string& hex) {
  FileHandle file(platform::openFile(path.c_str(), "rb"));
  if (!file) return false;
  std::unique_ptr<unsigned char[]> piece(new unsigned char[kPiece]);
  crypto::Sha256 digest;
  size = 0;
  for (;;) {
    const std::size_t got = std::fread(piece.get(), 1, kPiece, file.get());
    digest.update(piece.get(), got);
    size += got;
    if (got < kPiece) break;
  }
  if (std::ferror(file.get()) != 0) return false;
  std::uint8_t out[32];
  digest.finish(out);
  hex = crypto::digestToHex(out);
  return true;
}

// The plain archive as it comes out of the decompressor: the directory first,
// checked whole before anything is written, then each member written in its
// installed form as its bytes arrive and hashed as written. The archive's
// digest was matched against the signed one, so every byte is the
// publisher's: a member is placed as soon as it is complete.
class StreamedMembers {
 public:
  StreamedMembers(const EngineSinks& sinks, const PacketContents& expected, std::uint64_t plainSize,
                  std::u16string& statusText)
      : sinks_(sinks), expected_(expected), plainSize_(plainSize), statusText_(statusText) {}

  // The next plain bytes; false when the packet fails (the reason appended).
  bool take(const unsigned char* data, std::size_t size) {
    for (;;) {
      // A member that is complete goes in place before the next one starts
      // (empty ones at once).
      while (directory_.complete() && current_ + 1 < members_.size() && memberLeft() == 0) {
        if (!endMember()) return false;
      }
      if (size == 0) return true;
      if (!directory_.complete()) {
        const std::size_t used = takeDirectory(data, size);
        if (used == 0) return false;
        data += used;
        size -= used;
        continue;
      }
      if (current_ >= members_.size()) return badHeader();  // bytes past the last member
      const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(size, memberLeft()));
      if (!takeMember(data, part)) return false;
      data += part;
      size -= part;
    }
  }

  // After the stream's end: the last member ends here.
  bool finish() {
    if (!take(nullptr, 0)) return false;
    if (!directory_.complete()) return badHeader();
    // The plain archive is the bytes that came: the layout must hold for them.
    if (!formats::layOutMembers(members_, directory_.end(), position_)) return badHeader();
    if (members_.empty()) return true;
    if (!endMember()) return false;
    if (crypto::digestToHex(packetDigest_.data()) != crypto::lowercaseAscii(expected_.digest)) {
      statusText_ += app::statusTextWide(Status::kEnginePacketDigestDiffers);
      return false;
    }
    return true;
  }

  const std::string& linkedDirectory() const { return linkedDirectory_; }

 private:
  bool badHeader() {
    statusText_ += formats::kBadArchiveHeader;
    return false;
  }

  // Takes directory bytes (formats::ArchiveDirectoryReader); the count used,
  // 0 when the packet fails.
  std::size_t takeDirectory(const unsigned char* data, std::size_t size) {
    const std::size_t used = directory_.take(data, size);
    position_ += used;
    if (directory_.refused()) return badHeader(), 0;
    if (!directory_.complete()) return used;
    members_ = directory_.takeMembers();
    return checkDirectory() ? used : 0;
  }

  // The layout, the names and the disk before the first member is written.
  bool checkDirectory() {
    // Every member's place is known now: the layout must hold for the
    // header's plain size (a stream that gives fewer bytes is held to it
    // again at its end, by finish).
    if (!members_.empty() && !formats::layOutMembers(members_, directory_.end(), plainSize_))
      return badHeader();
    bool namesMatch = members_.size() == expected_.files.size();
    for (std::size_t i = 0; namesMatch && i < members_.size(); ++i)
      namesMatch = members_[i].name == expected_.files[i];
    if (!namesMatch) {
      statusText_ += app::statusTextWide(Status::kEnginePacketMembersDiffer);
      return false;
    }
    for (const formats::ArchiveMember& member : members_) {
      if (!formats::isSafeGamePath(member.name)) {
        statusText_ += app::statusTextWide(Status::kEngineFileNotUpdated);
        statusText_ += u"\n";
        statusText_ += app::widen(member.name.c_str());
        return false;
      }
    }
    // The largest member lies beside its old file as a temporary until it
    // replaces it. The last one is as long as the plain size leaves it.
    std::uint64_t largest = 0;
    for (const formats::ArchiveMember& member : members_)
      largest = std::max<std::uint64_t>(largest, member.size);
    std::uint64_t free = 0;
    if (largest > 0 && platform::freeDiskBytes(std::string(), free) && free < largest) {
      statusText_ += app::statusTextWide(Status::kEnginePacketNoDiskSpace,
                                         {std::to_string(largest), std::to_string(free)});
      return false;
    }
    return !members_.empty() ? startMember() : true;
  }

  // Bytes of the current member still to come; the last one takes the rest.
  std::uint64_t memberLeft() const {
    if (current_ + 1 >= members_.size()) return ~std::uint64_t{0};
    return members_[current_ + 1].offset - position_;
  }

  bool failMember(const platform::ContainedStoreResult& result) {
    const std::string& name = members_[current_].name;
    switch (result.outcome) {
      case platform::ContainedStore::LinkedDirectory:
        sinks_.logLine(app::statusLogLine(Status::kEngineLinkedDirectoryRefused, {result.directory}));
        linkedDirectory_ = result.directory;
        break;
      case platform::ContainedStore::DirectoryNotCreated:
        sinks_.showError(app::statusTextWide(Status::kEngineDirectoryNotCreated) +
                         app::widen(result.directory.c_str()));
        break;
      default:
        break;
    }
    statusText_ += app::statusTextWide(Status::kEngineFileNotUpdated);
    statusText_ += u"\n";
    statusText_ += app::widen(name.c_str());
    return false;
  }

  bool startMember() {
    const formats::ArchiveMember& member = members_[current_];
    sinks_.logLine(app::statusLogLine(Status::kEnginePatchFile, {member.name}));
    form_ = memberForm(expected_, current_);
    scrambler_ = std::make_unique<archive::Scrambler>(member.name);
    digest_.reset();
    pending_ = 0;
    const platform::ContainedStoreResult opened = writer_.open(std::string(), member.name, kTemporarySuffix);
    if (opened.outcome != platform::ContainedStore::Stored) return failMember(opened);
    return true;
  }

  // Writes what waits in the member's buffer in its installed form.
  bool flushPending() {
    if (!form_.plain) scrambler_->apply(buffer_.get(), pending_);
    digest_.update(buffer_.get(), pending_);
    const bool written = writer_.write(buffer_.get(), pending_);
    pending_ = 0;
    if (!written) return failMember(platform::ContainedStoreResult{});
    return true;
  }

  bool takeMember(const unsigned char* data, std::size_t size) {
    position_ += size;
    while (size > 0) {
      const std::size_t part = std::min(size, kPiece - pending_);
      std::copy(data, data + part, buffer_.get() + pending_);
      pending_ += part;
      data += part;
      size -= part;
      // Whole pieces only (a multiple of 4), until the member's end.
      if (pending_ == kPiece && !flushPending()) return false;
    }
    return true;
  }

  bool endMember() {
    if (!flushPending()) return false;
    const platform::ContainedStoreResult stored = writer_.finish();
    if (stored.outcome != platform::ContainedStore::Stored) return failMember(stored);
    const std::string& name = members_[current_].name;
    if (form_.executable) platform::makeExecutable(name.c_str());
    std::uint8_t fileDigest[32];
    digest_.finish(fileDigest);
    for (std::size_t b = 0; b < 32; ++b) packetDigest_[b] ^= fileDigest[b];
    ++current_;
    return current_ < members_.size() ? startMember() : true;
  }

  const EngineSinks& sinks_;
  const PacketContents& expected_;
  const std::uint64_t plainSize_;
  std::u16string& statusText_;

  formats::ArchiveDirectoryReader directory_;
  std::vector<formats::ArchiveMember> members_;  // taken from directory_ once it is complete

  std::uint64_t position_ = 0;  // plain bytes taken
  std::size_t current_ = 0;     // the member being written
  MemberForm form_;
  std::unique_ptr<archive::Scrambler> scrambler_;
  crypto::Sha256 digest_;
  platform::ContainedFileWriter writer_;
  std::unique_ptr<unsigned char[]> buffer_{new unsigned char[kPiece]};
  std::size_t pending_ = 0;
  crypto::DigestArea packetDigest_{};
  std::string linkedDirectory_;
};

// Descrambles and decompresses the archive file piece by piece into the
// members; the checks and texts of readArchive.
bool unpackFile(const EngineSinks& sinks, const ArchiveFile& file, const std::string& localName,
                const PacketContents& expected, std::u16string& statusText, const InstallProgress& progress,
                std::string& linkedDirectory) {
  app::logLine("save");
  FileHandle stored(platform::openFile(file.path.c_str(), "rb"));
  std::unique_ptr<unsigned char[]> input(new unsigned char[kPiece]);
  std::uint64_t consumed = 0;
  // Progress only goes forward: a parallel decode reports the bytes whose
  // plain bytes went out, and its input starts over when it falls back.
  std::uint64_t reported = 0;
  auto report = [&](std::uint64_t done) {
    if (!progress || done <= reported) return;
    reported = done;
    progress(done);
  };
  bool reportReads = true;
  auto scrambler = std::make_unique<archive::Scrambler>(localName);
  // Reads, descrambles and reports the next piece; its length.
  auto readPiece = [&]() -> std::size_t {
    if (!stored) return 0;
    const std::size_t got = std::fread(input.get(), 1, kPiece, stored.get());
    scrambler->apply(input.get(), got);
    consumed += got;
    if (reportReads && got > 0) report(consumed);
    return got;
  };
  std::size_t have = readPiece();
  std::uint32_t plainSize = 0;
  if (!formats::readEnvelope(input.get(), have, plainSize)) {
    statusText += formats::kBadMagicBytes;
    return false;
  }
  StreamedMembers members(sinks, expected, plainSize, statusText);
  bool first = true;
  auto next = [&](const unsigned char*& data) -> std::size_t {
    if (first) {
      first = false;
      data = input.get() + formats::kPlainSizeBytes;
      return have - formats::kPlainSizeBytes;
    }
    // The piece before was the file's last when it came short.
    have = have == kPiece ? readPiece() : 0;
    data = input.get();
    return have;
  };
  bool stopped = false;
  const archive::StreamOutput take = [&](const unsigned char* data, std::size_t size) {
    return members.take(data, size);
  };
  // At most 3 workers keep the install within 64 MiB (about 15 MiB each,
  // and the blocks in flight).
  const unsigned cores = std::min(std::thread::hardware_concurrency(), 3u);
  int result = 0;
  if (cores >= 2 && file.size >= parallelUnpackMinBytes) {
    // The same pieces again from the file's start.
    auto restart = [&] {
      if (!stored || std::fseek(stored.get(), 0, SEEK_SET) != 0) return false;
      consumed = 0;
      scrambler = std::make_unique<archive::Scrambler>(localName);
      have = readPiece();
      first = true;
      return have >= formats::kPlainSizeBytes;
    };
    // The file holds the plain size before the stream.
    reportReads = false;
    result = archive::decompressStreamedParallel(
        next, restart, take,
        [&](std::uint64_t streamBytes) { report(formats::kPlainSizeBytes + streamBytes); }, plainSize,
        stopped, cores);
  } else {
    result = archive::decompressStreamed(next, take, plainSize, stopped);
  }
  linkedDirectory = members.linkedDirectory();
  if (stopped) return false;
  // A file that cannot be read on ends the input early, as a cut-off one does.
  if (result != archive::kDecodeOk) {
    statusText += formats::decompressionErrorText(result);
    return false;
  }
  return members.finish();
}

}  // namespace

std::uint64_t parallelUnpackMinBytes = settings::parallelUnpackMinBytes;

bool installPacketBody(const EngineSinks& sinks, unsigned char* body, std::size_t size,
                       const std::string& localName, const PacketContents& expected,
                       std::u16string& statusText) {
  sinks.logLine(app::statusLogLine(Status::kEnginePacket, {localName}));
  return installBody(sinks, body, size, localName, expected, statusText);
}

bool installPacketFile(const EngineSinks& sinks, const ArchiveFile& file, const std::string& localName,
                       const PacketContents& expected, std::u16string& statusText,
                       const InstallProgress& progress) {
  sinks.logLine(app::statusLogLine(Status::kEnginePacket, {localName}));
  if (expected.archiveDigest.empty()) {
    // Nothing vouches for these bytes before they are unpacked: every check
    // is made on the whole plain archive in memory before anything is
    // written.
    std::string bytes;
    if (!platform::readWholeFile(file.path, bytes)) bytes.clear();
    const bool ok = installBody(sinks, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                                localName, expected, statusText);
    if (progress) progress(bytes.size());
    return ok;
  }
  std::uint64_t size = file.size;
  std::string digest = file.sha256;
  if (digest.empty() && !digestFile(file.path, size, digest)) size = 0;
  if (size == 0) {
    statusText = app::statusTextWide(Status::kEngineNoDataToSave) + app::widen(localName.c_str());
    return false;
  }
  bool ok = true;
  if (size != expected.size) {
    statusText += app::statusTextWide(Status::kEnginePacketSizeDiffers);
    ok = false;
  } else if (crypto::lowercaseAscii(digest) != crypto::lowercaseAscii(expected.archiveDigest)) {
    statusText += app::statusTextWide(Status::kEnginePacketArchiveDigestDiffers);
    ok = false;
  }
  std::string linkedDirectory;
  if (ok) ok = unpackFile(sinks, file, localName, expected, statusText, progress, linkedDirectory);
  return endReport(ok, localName, linkedDirectory, statusText);
}

}  // namespace engine
