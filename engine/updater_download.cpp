// The Updater's downloads: a URL becomes a download of the run's transport,
// a finished one is judged usable, retried or given up.
#include "engine/updater.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/status.h"
#include "crypto/digest.h"
#include "engine/packet_install.h"
#include "engine/proxy.h"
#include "platform/contained_files.h"
#include "platform/directory_search.h"
#include "platform/disk_space.h"
#include "platform/files.h"
#include "wm3/saturating.h"

namespace engine {

using app::Status;

bool Updater::startDownload(const std::string* url, std::int64_t maxResponseBytes) {
  currentTransfer_.reset();
  currentLimit_ = maxResponseBytes;
  if (url == nullptr) {
    statusText_ = app::statusTextWide(Status::kEngineNoUrl);
    apply(UpdaterEvent::DownloadNotStarted);
    return false;
  }
  currentUrl_ = *url;
  settings_.sinks.logLine(app::statusLogLine(Status::kEngineDownload, {*url}));
  UrlParts parts;
  if (!splitUrl(*url, parts)) {
    statusText_ = app::statusTextWide(Status::kEngineBadUrl, {*url});
    apply(UpdaterEvent::DownloadNotStarted);
    return false;
  }
  engine::DownloadRequest request;
  request.host = parts.host;
  request.port = parts.port;
  request.path = parts.path;
  if (proxy_.enabled) {
    request.proxyHost = proxy_.host;
    request.proxyPort = proxy_.port;
  }
  request.maxResponseBytes = maxResponseBytes;
  request.wake = settings_.wake;
  request.bodyWriter = part_;
  request.resumeFrom = part_ ? partKept_ : 0;
  currentTransfer_ = settings_.transport->get(request);
  return true;
}

TransferResult Updater::checkTransferResult() {
  engine::Download& t = *currentTransfer_;
  if (!t.isOffline()) {
    const char* body = t.body();
    if (body == nullptr) {
      statusText_ = app::statusTextWide(Status::kEngineNoData);
    } else {
      int code = t.statusCode();
      // A part file took the body: a range that continues it.
      const bool partial = code == 206 && part_ && part_->resumed();
      if (code == 200 || partial) {
        // An HTML page instead of the file; in a part file its first bytes tell.
        const bool streamed = part_ && part_->took();
        const char* head = streamed ? part_->head() : body;
        const std::int64_t length = streamed ? part_->length() : t.contentLength();
        if (length >= 9 && std::memcmp(head, "<!DOCTYPE", 9) == 0) {
          if (streamed) {
            // A page in the part file is nothing to continue.
            currentTransfer_.reset();
            removePartFile();
          }
          statusText_ = app::statusTextWide(Status::kEngineNoData);
          apply(UpdaterEvent::DownloadUnusable);
          return kTransferStop;
        }
        return kTransferUsable;
      }
      statusText_ = app::statusTextWide(Status::kEngineFileNotOnServer, {currentUrl_, std::to_string(code)});
      if (code > 0) {
        apply(UpdaterEvent::DownloadUnusable);
        const char* response = t.response();
        settings_.sinks.logLine(response != nullptr ? response : "");
        return kTransferStop;
      }
    }
  }
  if (retryOrGiveUp()) return kTransferRetry;
  apply(UpdaterEvent::DownloadGaveUp);  // logs "offline"
  return kTransferStop;
}

bool Updater::preparePartFile(const formats::PacketEntry& entry) {
  // The last attempt's file closed before it is measured (whoever else
  // still holds the writer).
  if (part_) part_->close();
  part_.reset();
  partKept_ = 0;
  unpackedBytes_ = 0;
  const std::string name = partFileName(entry.archiveDigest);
  if (name.empty() || entry.size <= 0) return true;  // kept in memory
  // The part an earlier attempt or run left continues; one as long as the
  // archive or longer is of no use.
  const platform::FileStatus kept = platform::linkStatus(name.c_str());
  std::int64_t from =
      kept.exists && !kept.isLink && !kept.isDirectory && kept.size < entry.size ? kept.size : 0;
  const std::int64_t toCome = entry.size - from;
  std::uint64_t free = 0;
  if (platform::freeDiskBytes(std::string(), free) && free < static_cast<std::uint64_t>(toCome)) {
    const std::vector<std::string> args{packetFileName_, std::to_string(toCome), std::to_string(free)};
    settings_.sinks.logLine(app::statusLogLine(Status::kEnginePacketNoRoom, args));
    fail(app::statusTextWide(Status::kEnginePacketNoRoom, args));
    return false;
  }
  auto part = std::make_shared<PartFile>(name, entry.size);
  bool opened = part->open(from);
  if (!opened && from > 0) {
    // A kept part that cannot be read is started again.
    from = 0;
    part = std::make_shared<PartFile>(name, entry.size);
    opened = part->open(0);
  }
  if (!opened) {
    const std::vector<std::string> args{packetFileName_, name};
    settings_.sinks.logLine(app::statusLogLine(Status::kEnginePartNotWritten, args));
    fail(app::statusTextWide(Status::kEnginePartNotWritten, args));
    return false;
  }
  part_ = std::move(part);
  partKept_ = from;
  // Bytes an earlier run received count as done, not as this run's rate.
  if (carriedFor_ != name) {
    carriedFor_ = name;
    carriedBytes_ = Wm3::saturatingAdd(carriedBytes_, from);
  }
  return true;
}

void Updater::removeUnneededPartFiles() {
  std::vector<platform::DirectoryEntry> entries;
  platform::listDirectory(std::string(), entries);
  for (const platform::DirectoryEntry& found : entries) {
    if (!isPartFileName(found.name)) continue;
    const bool needed = std::any_of(decision_.downloadList.begin(), decision_.downloadList.end(),
                                    [&found](const formats::PacketEntry& entry) {
                                      return partFileName(entry.archiveDigest) == found.name;
                                    });
    // Regular files only, never through a link.
    if (!needed && platform::deleteContainedFile(std::string(), found.name))
      settings_.sinks.logLine(app::statusLogLine(Status::kEngineRemoved, {found.name}));
  }
}

void Updater::removePartFile() {
  if (!part_) return;
  // Closed first: whoever else still holds the writer keeps no handle open
  // (Windows removes no open file).
  part_->close();
  const std::string path = part_->path();
  part_.reset();
  platform::deleteContainedFile(std::string(), path);
}

void Updater::installFromPartFile(const formats::PacketEntry& entry) {
  currentTransfer_.reset();  // no more writes to the part file
  PartFile& part = *part_;
  if (!part.close()) {
    const std::vector<std::string> args{packetFileName_, part.path()};
    settings_.sinks.logLine(app::statusLogLine(Status::kEnginePartNotWritten, args));
    removePartFile();
    fail(app::statusTextWide(Status::kEnginePartNotWritten, args));
    return;
  }
  partKept_ = part.length();  // received: the bar's first half of this packet
  const std::string token = crypto::lowercaseAscii(entry.archiveDigest);
  // A joined file that is not the archive is dropped and fetched again
  // whole, once: the next attempt asks for no range.
  if (part.resumed() && (part.length() != entry.size || part.sha256Hex() != token)) {
    removePartFile();
    startNextPacket();
    apply(UpdaterEvent::DownloadMoved);
    return;
  }
  statusText_.clear();
  const PacketContents expected = packetContents(entry);
  const ArchiveFile archive{part.path(), static_cast<std::uint64_t>(part.length()), part.sha256Hex()};
  unpackedBytes_ = 0;
  const bool installed =
      installPacketFile(settings_.sinks, archive, packetFileName_, expected, statusText_,
                        [this](std::uint64_t done) { unpackedBytes_ = static_cast<std::int64_t>(done); });
  removePartFile();
  doneBytes_ = Wm3::saturatingAdd(doneBytes_, static_cast<std::int64_t>(archive.size));
  partKept_ = 0;
  unpackedBytes_ = 0;
  decision_.downloadList.erase(decision_.downloadList.begin());
  apply(installed ? UpdaterEvent::PacketInstalled : UpdaterEvent::Failed);
}

bool Updater::retryOrGiveUp() {
  if (retryCount_ >= kRetryLimit) return false;
  if (retryCount_ >= kRetriesWithProxy) proxy_.enabled = false;
  ++retryCount_;
  settings_.sinks.logLine(
      app::statusLogLine(proxy_.enabled ? Status::kEngineRetryWithProxy : Status::kEngineRetryWithoutProxy));
  currentTransfer_.reset();
  settings_.clock->sleepMs(100);
  settings_.transport->releaseConnection();
  settings_.clock->sleepMs(100);
  return true;
}

}  // namespace engine
