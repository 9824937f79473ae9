// A program that faults on purpose leaves its report in watchdog.log and ends
// with the fault address, bit 27 set, as its exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/wm3_fixture_path.h"
#include "wm3/watchdog.h"

namespace {

using Wm3::String;

int gExitCode = 0;
int gExits = 0;
void noteExit(const String&, const String&, int code, const String&) {
  gExitCode = code;
  ++gExits;
}

// Runs the crasher in the current directory and returns watchdog.log as
// narrow text (the file is UTF-16LE with a byte-order mark).
std::string runCrasher(const char* mode) {
  gExits = 0;
  Wm3::WinWatchdogServer server;
  server.start(String("server"), String("test"), noteExit);
  std::string program = testing_support::fixtureProgram(WM3_CRASHER);
  EXPECT_TRUE(server.execute(String("crasher"), String(program.c_str()), String(mode), String("crash.log")));
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (server.poll() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string bytes = testing_support::readFileBytes("watchdog.log");
  EXPECT_GE(bytes.size(), 2u);
  if (bytes.size() < 2) return std::string();
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  std::string narrow;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    EXPECT_EQ(bytes[i + 1], 0);
    narrow += bytes[i];
  }
  return narrow;
}

// The fault address as the report's first line gives it.
std::uint64_t reportedAddress(const std::string& log) {
  std::size_t at = log.find("address=");
  if (at == std::string::npos) return 0;
  return std::strtoull(log.c_str() + at + 8, nullptr, 16);
}

// What the parent sees: the full 32-bit code on Windows, the low 8 bits (255
// instead of 0) as a POSIX exit status.
int expectedExitCode(std::uint64_t address) {
  std::uint32_t code = static_cast<std::uint32_t>(address) | 0x08000000u;
  if (testing_support::kTestsOnWindows) return static_cast<int>(code);
  return (code & 0xFF) != 0 ? static_cast<int>(code & 0xFF) : 255;
}

std::uint32_t accessViolation() {
  return testing_support::kTestsOnWindows ? 0xC0000005u : 11u;  // SIGSEGV on POSIX
}

// The crasher's own handlers replace AddressSanitizer's for the fault
// signals, so these run in sanitizer builds too.
class CrashExit : public testing::Test {
 protected:
  testing_support::ScopedTempCwd cwd_;
};

TEST_F(CrashExit, NullWriteLeavesTheReportAndTheExitCode) {
  std::string log = runCrasher("null");
  ASSERT_EQ(gExits, 1);
  char first[96];
  std::snprintf(first, sizeof first,
                "||UNCAUGHT EXCEPTION, exception code=%08X, address=", accessViolation());
  ASSERT_NE(log.find(first), std::string::npos) << log;
  std::uint64_t address = reportedAddress(log);
  EXPECT_NE(address, 0u);
  EXPECT_EQ(gExitCode, expectedExitCode(address));
  // The address is as wide as a pointer.
  std::size_t digits = log.find('\n', log.find("address=")) - (log.find("address=") + 8);
  EXPECT_EQ(digits, sizeof(void*) * 2);

  const std::string banner(52, '*');
  std::size_t stack = log.find(banner + "\n*** CallStack:\n" + banner + "\n\n  Fault Occured At $ADDRESS:");
  ASSERT_NE(stack, std::string::npos) << log;
  std::size_t frame0 = log.find("\n\n***  0 called from $ADDRESS:", stack);
  ASSERT_NE(frame0, std::string::npos) << log;
  EXPECT_NE(log.find("         with ", stack), std::string::npos);
  // The whole report is one log entry: one time stamp, closed by CR LF.
  std::size_t closing = log.find(std::string(60, '*') + "\n\n\n\r\n", frame0);
  EXPECT_NE(closing, std::string::npos) << log;
  EXPECT_EQ(log.find("||", log.find("||") + 2), std::string::npos);
}

TEST_F(CrashExit, DeepChainIsCutAfterFrame99) {
  std::string log = runCrasher("deep");
  ASSERT_EQ(gExits, 1);
  EXPECT_NE(log.find("*** 99 called from"), std::string::npos) << log;
  EXPECT_EQ(log.find("*** 100 called from"), std::string::npos);
  EXPECT_EQ(gExitCode, expectedExitCode(reportedAddress(log)));
}

TEST_F(CrashExit, FaultInsideTheReportLogsWhatWasGatheredAndEndsWithTheFirstAddress) {
  std::string log = runCrasher("recursive");
  ASSERT_EQ(gExits, 1);
  std::size_t gathered = log.find("||UNCAUGHT EXCEPTION");
  ASSERT_NE(gathered, std::string::npos) << log;
  std::size_t skipped = log.find("||*** Recursive Stack Dump skipped ***\r\n", gathered);
  EXPECT_NE(skipped, std::string::npos) << log;
  EXPECT_NE(log.find(std::string(60, '*'), gathered), std::string::npos);
  EXPECT_EQ(gExitCode, expectedExitCode(reportedAddress(log)));
}

}  // namespace
