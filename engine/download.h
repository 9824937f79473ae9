// Downloads of the update engine: a URL becomes a download of the run's
// transport, a finished one is judged usable, retried or given up, and the
// run counts its retries. The steps themselves are members of Updater
// (engine/download.cpp).
#pragma once
#include <string>

inline constexpr int kRetriesWithProxy = 3;
inline constexpr int kRetryLimit = 6;

enum TransferResult { kTransferUsable = 0, kTransferRetry = 1, kTransferStop = 2 };
