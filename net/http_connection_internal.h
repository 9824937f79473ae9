// What the files of HTTPConnection share beyond its class: not for its users.
#pragma once
#include <mutex>
#include <string>

namespace net_internal {

// Held around every socket call of every connection, never across a sleep.
// Never destroyed, for workers that outlive shutdown.
extern std::mutex& socketLock;

inline std::string withNumber(const char* text, long long value) { return text + std::to_string(value); }

}  // namespace net_internal
