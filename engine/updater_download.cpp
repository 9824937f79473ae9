// The Updater's downloads: a URL becomes a download of the run's transport,
// a finished one is judged usable, retried or given up.
#include "engine/updater.h"

#include <cstring>

#include "app/status.h"
#include "engine/proxy.h"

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
      if (code == 200) {
        if (t.contentLength() >= 9 && std::memcmp(body, "<!DOCTYPE", 9) == 0) {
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
