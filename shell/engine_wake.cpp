#include "shell/engine_wake.h"

#include <mutex>

namespace shell {

namespace {

// Never destroyed: a worker may still wake while the process exits.
std::mutex& wakeLock = *new std::mutex;
std::function<void()>& loopWake = *new std::function<void()>;

}  // namespace

void wakeEngineLoop() {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> hold(wakeLock);
    wake = loopWake;
  }
  if (wake) wake();
}

void setEngineLoopWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> hold(wakeLock);
  loopWake = std::move(wake);
}

}  // namespace shell
