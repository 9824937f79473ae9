#include "engine/download.h"

#include <cstring>

#include "engine/proxy.h"
#include "engine/updater.h"
#include "app/applog.h"
#include "app/ui_texts.h"

std::u16string bytesToWide(const std::string& text) {
  std::u16string wide;
  for (char c : text) wide += char16_t(static_cast<unsigned char>(c));
  return wide;
}

bool Updater::startDownload(const std::string* url, std::int64_t maxResponseBytes) {
  currentTransfer_.reset();
  currentLimit_ = maxResponseBytes;
  if (url == nullptr) {
    statusText_ = u"Couldn't download URL: no url.\n";
    apply(UpdaterEvent::DownloadNotStarted);
    return false;
  }
  currentUrl_ = *url;
  settings_.sinks.logLine("download " + *url);
  UrlParts parts;
  if (!splitUrl(*url, parts)) {
    statusText_ = u"Couldn't download URL: bad format.\n" + bytesToWide(*url);
    apply(UpdaterEvent::DownloadNotStarted);
    return false;
  }
  DownloadRequest request;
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
  Download& t = *currentTransfer_;
  if (!t.isOffline()) {
    const char* body = t.body();
    if (body == nullptr) {
      statusText_ = app::uiTexts[app::TEXT_NO_DATA];
    } else {
      int code = t.statusCode();
      if (code == 200) {
        if (t.contentLength() >= 9 && std::memcmp(body, "<!DOCTYPE", 9) == 0) {
          statusText_ = app::uiTexts[app::TEXT_NO_DATA];
          apply(UpdaterEvent::DownloadUnusable);
          return kTransferStop;
        }
        return kTransferUsable;
      }
      statusText_ = u"Server did not have the file:\n" + bytesToWide(currentUrl_) +
                            u"\nHTTP " + bytesToWide(std::to_string(code));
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
  settings_.sinks.logLine(proxy_.enabled ? "retry with proxy" : "retry without proxy");
  currentTransfer_.reset();
  settings_.clock->sleepMs(100);
  settings_.transport->releaseConnection();
  settings_.clock->sleepMs(100);
  return true;
}
