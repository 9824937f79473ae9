// The retry rule of the engine's downloads and how a finished one is judged.
// The steps themselves are members of Updater (engine/updater_download.cpp).
#pragma once
#include <string>

namespace engine {

inline constexpr int kRetriesWithProxy = 3;
inline constexpr int kRetryLimit = 6;

enum TransferResult { kTransferUsable = 0, kTransferRetry = 1, kTransferStop = 2 };

}  // namespace engine
