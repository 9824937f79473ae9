#include "engine/download.h"

#include <cstring>

#include "engine/proxy.h"
#include "engine/updater.h"
#include "net/transfer.h"
#include "platform/time.h"
#include "app/applog.h"
#include "app/ui_texts.h"

int downloadRetryCount = 0;

std::u16string bytesToWide(const std::string& text) {
  std::u16string wide;
  for (char c : text) wide += char16_t(static_cast<unsigned char>(c));
  return wide;
}

void Updater::startDownload(const std::string* url, std::int64_t maxResponseBytes) {
  currentTransfer_.reset();
  currentLimit_ = maxResponseBytes;
  if (url == nullptr) {
    statusText_ = u"Couldn't download URL: no url.\n";
    state_ = UpdaterState::Failed;
    return;
  }
  currentUrl_ = *url;
  app::logLine("download " + *url);
  UrlParts parts;
  if (!splitUrl(*url, parts)) {
    statusText_ = u"Couldn't download URL: bad format.\n" + bytesToWide(*url);
    state_ = UpdaterState::Failed;
    return;
  }
  const ProxySettings& proxy = proxy_;
  if (proxy.enabled) {
    currentTransfer_ = std::make_unique<net::Transfer>(parts.host, parts.port, parts.path, std::string(),
                                                       proxy.host, proxy.port, settings_.wake);
  } else {
    currentTransfer_ = std::make_unique<net::Transfer>(parts.host, parts.port, parts.path, std::string(),
                                                       std::string(), 0, settings_.wake);
  }
  currentTransfer_->setMaxResponseBytes(maxResponseBytes);
}

TransferResult Updater::checkTransferResult() {
  net::Transfer& t = *currentTransfer_;
  if (!t.isOffline()) {
    const char* body = t.getBody();
    if (body == nullptr) {
      statusText_ = app::uiTexts[app::TEXT_NO_DATA];
    } else {
      int code = t.getStatusCode();
      if (code == 200) {
        if (t.getContentLength() >= 9 && std::memcmp(body, "<!DOCTYPE", 9) == 0) {
          statusText_ = app::uiTexts[app::TEXT_NO_DATA];
          state_ = UpdaterState::Failed;
          return kTransferStop;
        }
        return kTransferUsable;
      }
      statusText_ = u"Server did not have the file:\n" + bytesToWide(currentUrl_) +
                            u"\nHTTP " + bytesToWide(std::to_string(code));
      if (code > 0) {
        state_ = UpdaterState::Failed;
        const char* response = t.getResponse();
        app::logLine(response != nullptr ? response : "");
        return kTransferStop;
      }
    }
  }
  if (retryOrGiveUp()) return kTransferRetry;
  state_ = UpdaterState::Offline;
  return kTransferStop;
}

bool Updater::retryOrGiveUp() {
  if (downloadRetryCount >= kRetryLimit) {
    app::logLine("offline");
    state_ = UpdaterState::Offline;
    return false;
  }
  if (downloadRetryCount >= kRetriesWithProxy) proxy_.enabled = false;
  ++downloadRetryCount;
  app::logLine(proxy_.enabled ? "retry with proxy" : "retry without proxy");
  currentTransfer_.reset();
  platform::sleepMs(100);
  net::releaseSharedConnection();
  platform::sleepMs(100);
  return true;
}
