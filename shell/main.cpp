// The executable's entry.
#include <memory>

#include "platform/floating_point.h"
#include "platform/process.h"
#include "shell/startup.h"
#include "wm3/crash_handler.h"
#include "wm3/logger.h"
#include "wm3/watchdog.h"

namespace {
constexpr int kShowNormal = 1;
}

int main(int argc, char** argv) {
  platform::setProcessArguments(argc, argv);
  platform::setFloatingPointEnvironment();
  Wm3::openWatchdogLog();
  Wm3::installCrashHandler();
  int code;
  {
    // The inner block destroys the server before the watchdog log is closed, so anything its
    // destructor logs still finds the log open; code lives outside the block to survive it.
    auto server = std::make_unique<Wm3::WinWatchdogServer>();
    std::string commandLine = platform::processCommandLine();
    code = shell::runApplication(kShowNormal, commandLine, server.get());
  }
  Wm3::closeWatchdogLog();
  return code;
}
