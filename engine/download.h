// Downloads of the update engine: a URL becomes a Transfer, a finished transfer
// is judged usable, retried or given up, and retries are counted process-wide.
// The steps themselves are members of Updater (engine/download.cpp).
#pragma once
#include <string>

// Retries made by this process over all transfers; never reset.
extern int downloadRetryCount;
inline constexpr int kRetriesWithProxy = 3;
inline constexpr int kRetryLimit = 6;

enum TransferResult { kTransferUsable = 0, kTransferRetry = 1, kTransferStop = 2 };

// Each byte as the character of the same code, for status texts (URLs, paths).
std::u16string bytesToWide(const std::string& text);
