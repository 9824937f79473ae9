#include "engine/download.h"

#include <cstring>

#include "engine/proxy.h"
#include "engine/updater.h"
#include "net/transfer.h"
#include "platform/time.h"
#include "shell/applog.h"
#include "shell/ui_texts.h"

int downloadRetryCount = 0;

std::u16string bytesToWide(const std::string& text) {
  std::u16string wide;
  for (char c : text) wide += char16_t(static_cast<unsigned char>(c));
  return wide;
}

void startDownload(Updater& updater, const std::string* url) {
  updater.currentTransfer_.reset();
  if (url == nullptr) {
    updater.statusText_ = u"Couldn't download URL: no url.\n";
    updater.state_ = UpdaterState::Failed;
    return;
  }
  updater.currentUrl_ = *url;
  shell::logLine("download " + *url);
  UrlParts parts;
  if (!splitUrl(*url, parts)) {
    updater.statusText_ = u"Couldn't download URL: bad format.\n" + bytesToWide(*url);
    updater.state_ = UpdaterState::Failed;
    return;
  }
  const ProxySettings& proxy = updater.proxy_;
  if (proxy.enabled) {
    updater.currentTransfer_ =
        std::make_unique<Transfer>(parts.host, parts.port, parts.path, std::string(), proxy.host, proxy.port);
  } else {
    updater.currentTransfer_ =
        std::make_unique<Transfer>(parts.host, parts.port, parts.path, std::string(), std::string(), 0);
  }
}

int checkTransferResult(Updater& updater) {
  Transfer& t = *updater.currentTransfer_;
  if (!t.isOffline()) {
    const char* body = t.getBody();
    if (body == nullptr) {
      updater.statusText_ = shell::uiTexts[shell::TEXT_NO_DATA];
    } else {
      int code = t.getStatusCode();
      if (code == 200) {
        if (t.getContentLength() >= 9 && std::memcmp(body, "<!DOCTYPE", 9) == 0) {
          updater.statusText_ = shell::uiTexts[shell::TEXT_NO_DATA];
          updater.state_ = UpdaterState::Failed;
          return kTransferStop;
        }
        return kTransferUsable;
      }
      updater.statusText_ = u"Server did not have the file:\n" + bytesToWide(updater.currentUrl_) +
                            u"\nHTTP " + bytesToWide(std::to_string(code));
      if (code > 0) {
        updater.state_ = UpdaterState::Failed;
        const char* response = t.getResponse();
        shell::logLine(response != nullptr ? response : "");
        return kTransferStop;
      }
    }
  }
  if (retryOrGiveUp(updater)) return kTransferRetry;
  updater.state_ = UpdaterState::Offline;
  return kTransferStop;
}

bool retryOrGiveUp(Updater& updater) {
  if (downloadRetryCount >= kRetryLimit) {
    shell::logLine("offline");
    updater.state_ = UpdaterState::Offline;
    return false;
  }
  if (downloadRetryCount >= kRetriesWithProxy) updater.proxy_.enabled = false;
  ++downloadRetryCount;
  shell::logLine(updater.proxy_.enabled ? "retry with proxy" : "retry without proxy");
  updater.currentTransfer_.reset();
  platform::sleepMs(100);
  releaseSharedConnection();
  platform::sleepMs(100);
  return true;
}
