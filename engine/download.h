// Downloads of the update engine: a URL becomes a Transfer, a finished transfer
// is judged usable, retried or given up, and retries are counted process-wide.
#pragma once
#include <string>

class Updater;

// Retries made by this process over all transfers; never reset.
extern int downloadRetryCount;
inline constexpr int kRetriesWithProxy = 3;
inline constexpr int kRetryLimit = 6;

// Starts a GET of `url` ("host[:port]/path") as the updater's current transfer,
// through its proxy when one is enabled. A missing URL or one without "/" sets
// the state to Failed with the reason; the current transfer is then none.
void startDownload(Updater& updater, const std::string* url);

enum TransferResult { kTransferUsable = 0, kTransferRetry = 1, kTransferStop = 2 };

// Judges the finished current transfer: usable (HTTP 200 that is no HTML page),
// retry started (the caller starts the download again), or stop (state Failed
// or Offline).
int checkTransferResult(Updater& updater);

// True when another attempt may follow (the third retry on goes without the
// proxy); after the sixth retry logs "offline" and sets the state Offline.
bool retryOrGiveUp(Updater& updater);

// Each byte as the character of the same code, for status texts (URLs, paths).
std::u16string bytesToWide(const std::string& text);
