#include "builder/release.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "archive/bzip2_writer.h"
#include "archive/install_form.h"
#include "builder/archive_writer.h"
#include "builder/hash_list.h"
#include "builder/publisher_modes.h"
#include "formats/game_path.h"
#include "formats/installation.h"
#include "formats/packet_archive.h"
#include "formats/version_binding.h"
#include "formats/version_file.h"
#include "platform/files.h"

namespace builder {

namespace {

constexpr std::size_t kReadChunk = 1 << 18;
constexpr std::size_t kVersionLineLength = 1023;
constexpr int kBlockSize = 9;
// Files of this many bytes (two blocks) or more are compressed alone on
// worker threads of their own.
constexpr std::uint64_t kOwnWorkersFrom = 2 * 900000;

bool writeText(std::FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

std::uint64_t compressAlone(const std::string& path, Reports& messages, KeptMember& kept,
                            const std::atomic<bool>& stop);

// Compresses the install candidates alone, in full, on worker threads (one
// per processor, at least two) while the main thread writes archives, and
// keeps their blocks: a candidate's size is the length of its stream alone
// (which sums files into packets as before), its blocks are spliced into its
// packet's stream, so each candidate is compressed once. Results (and their
// messages) are taken in list order, so the errors read as if each size had
// been measured just before its file joined a packet. The workers keep at
// most kAheadLimit bytes of blocks not yet taken (beyond the result the
// taker waits for, and those in progress): a large game is not held in
// memory.
class CandidatesAhead {
 public:
  static constexpr std::uint64_t kAheadLimit = 4u << 20;

  struct Result {
    std::uint64_t size = 0;
    KeptMember member;
    Reports messages;
  };

  // paths: the files to compress; errors: where next() appends each file's
  // messages (on the caller's thread).
  CandidatesAhead(std::vector<std::string> paths, Reports& errors)
      : names_(std::move(paths)), errors_(errors) {
    unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        if (workers_.empty()) throw;
        break;
      }
    }
  }
  ~CandidatesAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  CandidatesAhead(const CandidatesAhead&) = delete;
  CandidatesAhead& operator=(const CandidatesAhead&) = delete;

  // The next candidate's result, in list order. REQUIRES: the caller's
  // thread, at most once per candidate.
  Result next() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return done_.count(taken_) != 0; });
    auto found = done_.find(taken_);
    Result result = std::move(found->second);
    done_.erase(found);
    ++taken_;
    ahead_ -= result.member.blocks.bits.size();
    lock.unlock();
    room_.notify_all();
    errors_.insert(errors_.end(), result.messages.begin(), result.messages.end());
    return result;
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // The one the taker waits for is always started.
      room_.wait(lock, [this] {
        return stop_ || claimed_ >= names_.size() || ahead_ < kAheadLimit || claimed_ == taken_;
      });
      if (stop_ || claimed_ >= names_.size()) return;
      const std::size_t index = claimed_++;
      lock.unlock();
      Result result;
      result.size = compressAlone(names_[index], result.messages, result.member, stop_);
      lock.lock();
      ahead_ += result.member.blocks.bits.size();
      done_.emplace(index, std::move(result));
      ready_.notify_one();
    }
  }

  std::vector<std::string> names_;
  Reports& errors_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a result is done
  std::condition_variable room_;   // a result is taken, or stop
  std::map<std::size_t, Result> done_;
  std::size_t claimed_ = 0;  // candidates started
  std::size_t taken_ = 0;    // results taken
  std::uint64_t ahead_ = 0;  // bytes of blocks done, not taken
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

// The request's progress sink, fed as the work goes on; silent without one.
class ProgressReport {
 public:
  explicit ProgressReport(const ReleaseProgressSink& sink) : sink_(sink) {}
  bool wanted() const { return static_cast<bool>(sink_); }

  // The tree as listed, before anything is read.
  void listed(const std::string& source) {
    if (!wanted()) return;
    countSourceTree(source, std::string(), now_.files, now_.bytes);
    tell();
  }
  void digested(std::uint64_t size) {
    ++now_.filesDigested;
    now_.bytesDigested += size;
    now_.files = std::max(now_.files, now_.filesDigested);
    now_.bytes = std::max(now_.bytes, now_.bytesDigested);
    tell();
  }
  // The list is complete: its files are the release's.
  void allDigested(const FileList& list) {
    if (!wanted()) return;
    now_.files = list.records.size();
    now_.bytes = 0;
    for (const FileRecord& record : list.records) now_.bytes += record.size;
    tell();
  }
  // For the archive writer: progress within the packet being written.
  CompressedSink packetSink() {
    if (!wanted()) return {};
    packetFiles_ = now_.filesCompressed;
    packetBytes_ = now_.bytesCompressed;
    return [this](std::size_t files, std::uint64_t bytes) {
      now_.filesCompressed = std::max(now_.filesCompressed, packetFiles_ + files);
      now_.bytesCompressed = std::max(now_.bytesCompressed, packetBytes_ + bytes);
      tell();
    };
  }

 private:
  void tell() {
    if (sink_) sink_(now_);
  }
  const ReleaseProgressSink& sink_;
  ReleaseProgress now_;
  std::uint64_t packetFiles_ = 0, packetBytes_ = 0;
};

// Writes one packet's archive and its block; returns the archive size. With
// `kept` (the members' blocks) the stream is spliced from them.
std::size_t writePacket(const ReleaseRequest& request, std::FILE* newVersion, const std::string& name,
                        const crypto::DigestArea& digest, const std::vector<FileRecord>& records,
                        Reports& errors, ProgressReport& progress,
                        const std::vector<KeptMember>* kept = nullptr) {
  const std::size_t size =
      kept != nullptr ? writeSplicedArchive(request, name, records, *kept, errors, progress.packetSink())
                      : writeArchive(request, name, records, errors, progress.packetSink());
  const std::string fileName = request.tag + "_" + name;
  std::string archiveDigest;
  if (size > 0)
    archiveDigest = crypto::digestToHex(crypto::sha256OfFile((request.target + fileName).c_str()));
  if (archiveDigest.size() != 64) archiveDigest.clear();  // unreadable after all: no digest to offer
  writeVersionBlock(newVersion, digest, request.url + "/" + fileName, size, records, archiveDigest);
  return size;
}

// A member name must fit an archive directory entry, a line of the version
// file, and be a name the updater installs; checked before anything is
// written, so that a refused release leaves no files behind.
bool memberNamesFit(const FileList& list, Reports& errors) {
  bool fit = true;
  for (const FileRecord& record : list.records) {
    if (record.name.size() > formats::kMaxMemberNameLength) {
      add(errors, app::Status::kBuildNameTooLong, {record.name});
      fit = false;
    } else if (record.name.find_first_of("\r\n") != std::string::npos) {
      add(errors, app::Status::kBuildNameWithLineBreak, {record.name});
      fit = false;
    } else if (!formats::isSafeGamePath(record.name)) {
      add(errors, app::Status::kBuildNameRefused, {record.name});
      fit = false;
    }
  }
  return fit;
}

// The record's values must be what they say: checked before anything is
// written, so that a refused release leaves no files behind.
bool recordValuesFit(const ReleaseRequest& request, Reports& errors) {
  bool fit = true;
  if (!formats::fitsRecord(request.forName)) {
    add(errors, app::Status::kBuildForNameUnfit, {request.forName});
    fit = false;
  }
  std::int64_t seconds = 0;
  if (!request.expires.empty() && !formats::binding::parseUtcDate(request.expires, seconds)) {
    add(errors, app::Status::kBuildExpiresNoDate, {request.expires});
    fit = false;
  }
  return fit;
}

// The request's install patterns; false, with a report, when a list holds a
// pattern that is unfit (checked before anything is read or written).
bool readPatterns(const ReleaseRequest& request, archive::InstallPatterns& patterns, Reports& errors) {
  bool fit = true;
  if (!archive::readPatternList(request.plainPatterns, patterns.plain)) {
    add(errors, app::Status::kBuildPatternsUnfit, {"-plain", request.plainPatterns});
    fit = false;
  }
  if (!archive::readPatternList(request.execPatterns, patterns.executable)) {
    add(errors, app::Status::kBuildPatternsUnfit, {"-exec", request.execPatterns});
    fit = false;
  }
  return fit;
}

// Fills the `text` digits of the finished version text's binding record.
bool bindVersionText(const std::string& path) {
  std::string text;
  return platform::readWholeFile(path, text) && formats::binding::bindText(text) &&
         platform::writeWholeFile(path, text);
}

}  // namespace

namespace {

// compressedSize; with `kept` the whole file is compressed and its blocks
// kept there (kept.kept tells whether they are whole); `stop` ends it early.
std::uint64_t measure(const std::string& path, Reports& messages, std::uint64_t enough, KeptMember* kept,
                      const std::atomic<bool>* stop) {
  const std::int64_t size = platform::fileSize(path.c_str());
  if (size <= 0) return 0;
  std::FILE* file = platform::openFile(path.c_str(), "rb");
  if (file == nullptr) {
    add(messages, app::Status::kBuildPlainUnopenable, {path});
    return 0;
  }
  // Streamed through the compressor: the stream, and so its length, is the one libbz2 gives fed the file with
  // BZ_RUN and then BZ_FINISH; only a window of the file is held.
  archive::Bzip2Writer::Options options;
  options.blockSize = kBlockSize;
  options.lastRunAloneWhenFull = true;
  options.blocksOnly = kept != nullptr;
  // On the measuring thread alone, block by block: nothing is compressed
  // beyond the block that reaches `enough`, and the other threads are busy.
  // A file compressed whole over several blocks takes a worker per core as
  // well: the other candidate threads may be waiting for it (they keep only
  // so much ahead), and otherwise the system shares the cores among them.
  options.threads = kept != nullptr && static_cast<std::uint64_t>(size) >= kOwnWorkersFrom ? 0 : 1;
  std::uint64_t produced = 0;
  archive::Bzip2Writer writer(
      [&produced, kept](const unsigned char* data, std::size_t count) {
        produced += count;
        if (kept != nullptr) kept->blocks.bits.insert(kept->blocks.bits.end(), data, data + count);
      },
      options);
  std::unique_ptr<unsigned char[]> input(new unsigned char[kReadChunk]);
  std::uint64_t left = static_cast<std::uint64_t>(size);
  bool readFailed = false;
  bool ok = true;
  // The header (unless counted already), the end-of-stream marker and
  // checksum follow whatever is still to come.
  const std::uint64_t headerBits = kept != nullptr ? 32 : 0;
  const auto atLeast = [&writer, headerBits] { return (headerBits + writer.bitsSoFar() + 80 + 7) / 8; };
  while (left > 0 && ok && atLeast() < enough) {
    if (stop != nullptr && *stop) break;
    const std::size_t want = left < kReadChunk ? static_cast<std::size_t>(left) : kReadChunk;
    const std::size_t got = std::fread(input.get(), 1, want, file);
    if (got != want) {
      readFailed = true;
      break;
    }
    left -= got;
    ok = writer.write(input.get(), got);
  }
  // A file that grew since its length was taken is longer than its blocks.
  const bool grew = kept != nullptr && !readFailed && left == 0 && std::fgetc(file) != EOF;
  std::fclose(file);
  if (readFailed) {
    add(messages, app::Status::kBuildPlainUnreadable, {path});
    return 0;
  }
  if (ok && left > 0) return atLeast();
  if (ok) ok = writer.finish();
  if (!ok) {
    add(messages, app::Status::kBuildCompressionFailed, {path, std::to_string(writer.error())});
    return 0;
  }
  if (kept == nullptr) return produced;
  kept->blocks.bitCount = writer.bitsSoFar();
  kept->blocks.crcs = writer.blockCrcs();
  kept->blocks.plainSize = writer.plainDone();
  kept->fileLength = kept->blocks.plainSize + (grew ? 1 : 0);
  kept->kept = true;
  return kept->blocks.streamSize();
}

std::uint64_t compressAlone(const std::string& path, Reports& messages, KeptMember& kept,
                            const std::atomic<bool>& stop) {
  kept = KeptMember{};
  const std::uint64_t size = measure(path, messages, std::numeric_limits<std::uint64_t>::max(), &kept, &stop);
  // Partly compressed (stopped) or failed: nothing to splice.
  if (!kept.kept) kept.blocks = archive::Bzip2Blocks{};
  return size;
}

}  // namespace

std::uint64_t compressedSize(const std::string& path, Reports& messages, std::uint64_t enough) {
  return measure(path, messages, enough, nullptr, nullptr);
}

bool writeVersionHeader(std::FILE* newVersion, std::FILE* oldVersion, bool firstRelease,
                        const std::string& oldVersionPath, Reports& errors, const std::string& recordLine) {
  char lines[3][kVersionLineLength + 1];
  const int wanted = firstRelease ? 2 : 3;
  int read = 0;
  while (read < wanted && std::fgets(lines[read], sizeof lines[read], oldVersion) != nullptr) ++read;
  if (!firstRelease && read < 3) {
    add(errors, app::Status::kBuildNoUpdateNumber, {oldVersionPath});
    return false;
  }
  std::string text;
  for (int i = 0; i < read && i < 2; ++i) text += lines[i];
  text += firstRelease
              ? formats::versionHeaderLines(0, std::string(), recordLine)
              : formats::versionHeaderLines(std::atoi(lines[2]) + 1, oldVersionPath + ".enc", recordLine);
  return writeText(newVersion, text);
}

void writeVersionBlock(std::FILE* newVersion, const crypto::DigestArea& digest, const std::string& packetUrl,
                       std::size_t size, const std::vector<FileRecord>& records,
                       const std::string& archiveDigest) {
  std::vector<std::string> names;
  names.reserve(records.size());
  for (const FileRecord& record : records) names.push_back(record.name);
  writeText(newVersion, formats::packetBlockText(crypto::digestToHex(digest.data()), packetUrl, size, names,
                                                 archiveDigest));
}

void buildRelease(const ReleaseRequest& request, Reports& errors) {
  const std::size_t errorsBefore = errors.size();
  ProgressReport progress(request.progress);
  progress.listed(request.source);
  FileList list;
  if (!readPatterns(request, list.patterns, errors)) return;
  if (progress.wanted()) list.recordAdded = [&progress](std::uint64_t size) { progress.digested(size); };
  readOldHashes(request.oldHashes, request.source, list, errors);
  if (errors.size() != errorsBefore) return;
  walkSourceTree(request.source, std::string(), list);
  list.recordAdded = nullptr;
  progress.allDigested(list);
  if (!memberNamesFit(list, errors) || !recordValuesFit(request, errors)) return;
  if (!writeNewHashes(request.newHashes, list, errors)) return;

  std::FILE* newVersion = platform::openFile(request.newVersion.c_str(), "wb");
  if (newVersion == nullptr) {
    add(errors, app::Status::kBuildNewVersionUnwritable, {request.newVersion});
    return;
  }
  // `prev` names the previous version file as updaters will decrypt it: its
  // bytes up to a first 0 byte.
  std::string previousText;
  std::FILE* oldVersion = platform::openFile(request.oldVersion.c_str(), "rb");
  if (oldVersion != nullptr && !list.initialBuild &&
      !platform::readWholeFile(request.oldVersion, previousText)) {
    std::fclose(oldVersion);
    oldVersion = nullptr;
  }
  const std::string recordLine = formats::binding::makeRecordLine(
      request.forName,
      list.initialBuild ? std::string()
                        : formats::binding::textDigest(formats::binding::textOf(previousText)),
      request.expires, list.patterns);
  if (oldVersion == nullptr) {
    std::fclose(newVersion);
    add(errors, app::Status::kBuildOldVersionUnreadable, {request.oldVersion});
    return;
  }
  const bool header =
      writeVersionHeader(newVersion, oldVersion, list.initialBuild, request.oldVersion, errors, recordLine);
  std::fclose(oldVersion);
  if (!header) {
    std::fclose(newVersion);
    return;
  }

  std::vector<FileRecord> group;
  std::vector<std::string> candidates;
  crypto::DigestArea digest{};
  for (const FileRecord& record : list.records) {
    if (record.changed) {
      group.push_back(record);
      crypto::xorHexDigest(digest, record.digest.c_str());
    } else {
      candidates.push_back(request.source + record.name);
    }
  }
  // The install candidates are compressed while the patch and then each
  // install packet are written.
  auto ahead = std::make_unique<CandidatesAhead>(std::move(candidates), errors);
  std::size_t lastSize = writePacket(request, newVersion, "patch.gar", digest, group, errors, progress);

  group.clear();
  digest = crypto::DigestArea{};
  std::vector<KeptMember> kept;
  std::uint64_t sum = 0;
  int number = 1;
  for (const FileRecord& record : list.records) {
    if (lastSize == 0) break;
    if (record.changed) continue;
    group.push_back(record);
    crypto::xorHexDigest(digest, record.digest.c_str());
    CandidatesAhead::Result result = ahead->next();
    sum += result.size;
    kept.push_back(std::move(result.member));
    if (sum >= kInstallPacketLimit) {
      lastSize = writePacket(request, newVersion, "install_" + std::to_string(number++) + ".gar", digest,
                             group, errors, progress, &kept);
      group.clear();
      kept.clear();
      digest = crypto::DigestArea{};
      sum = 0;
    }
  }
  ahead.reset();
  if (!group.empty()) {
    writePacket(request, newVersion, "install_" + std::to_string(number) + ".gar", digest, group, errors,
                progress, &kept);
  }
  const bool failed = std::ferror(newVersion) != 0;
  if (std::fclose(newVersion) != 0 || failed || !bindVersionText(request.newVersion)) {
    add(errors, app::Status::kBuildNewVersionUnwritable, {request.newVersion});
  }
}

void runReleaseBuilder(const ReleaseRequest& request, std::u16string& errors) {
  Reports reports;
  buildRelease(request, reports);
  errors += reportsText(reports);
}

}  // namespace builder
