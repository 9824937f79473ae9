/*
 * Turns a fault into a logged text report and then ends the process, unless a debugger is
 * attached. The installed crashFilter gathers a header line, the stack walk and whatever the hook
 * adds as separate pieces through appendReport, then joins them for the log and empties the list.
 * The pieces, the in-progress flag and the first fault's address are shared state; the flag tells
 * a fault inside the report from a new one.
 */
#include "wm3/crash_handler.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wm3/array.h"

namespace Wm3 {

namespace {

constexpr std::uint32_t kCrashBit = 0x08000000;
constexpr int kMaximumFrames = 100;
constexpr std::uintptr_t kMaximumArgumentBytes = 20;
constexpr const char* kBanner = "****************************************************";           // 52
constexpr const char* kClosing = "************************************************************";  // 60
// Addresses show as many hexadecimal digits as a pointer has (8 or 16).
constexpr int kAddressDigits = static_cast<int>(sizeof(void*) * 2);

TArray<char*>* gReport = nullptr;
bool gReportInProgress = false;
std::uintptr_t gFaultAddress = 0;
void (*gReportHook)() = nullptr;

void releaseReport() {
  clearCrashReport();
  delete gReport;
  gReport = nullptr;
}

TArray<char*>& report() {
  if (gReport == nullptr) {
    gReport = new TArray<char*>(1, 1);
    // Registered once per array: clearCrashReport empties the array but keeps it, so a second
    // report does not come through here again.
    std::atexit(releaseReport);
  }
  return *gReport;
}

// Widened so that the argument matches %llX whatever the size of a pointer.
unsigned long long wide(std::uintptr_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

void appendReport(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list measure;
  // The measuring call uses up its argument list, so it gets a copy and the original is left for
  // the real formatting.
  va_copy(measure, arguments);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length >= 0) {
    char* piece = new char[static_cast<std::size_t>(length) + 1];
    std::vsnprintf(piece, static_cast<std::size_t>(length) + 1, format, arguments);
    report().append(piece);
  }
  va_end(arguments);
}

String crashReportText() {
  if (gReport == nullptr) return String();
  std::size_t total = 0;
  for (int i = 0; i < gReport->getQuantity(); ++i) total += std::strlen((*gReport)[i]);
  char* joined = new char[total + 1];
  std::size_t at = 0;
  for (int i = 0; i < gReport->getQuantity(); ++i) {
    std::size_t n = std::strlen((*gReport)[i]);
    std::memcpy(joined + at, (*gReport)[i], n);
    at += n;
  }
  joined[at] = 0;
  String text(static_cast<int>(at), joined);
  delete[] joined;
  return text;
}

void clearCrashReport() {
  if (gReport == nullptr) return;
  for (int i = 0; i < gReport->getQuantity(); ++i) delete[](*gReport)[i];
  gReport->setMaximumQuantity(0);
}

void setCrashReportHook(void (*hook)()) { gReportHook = hook; }

void dumpCallStack(std::uintptr_t address, std::uintptr_t framePointer) {
  appendReport("%s\n", kBanner);
  appendReport("*** CallStack:\n");
  appendReport("%s\n", kBanner);
  const bool atFault = framePointer != 0;
  std::uintptr_t frame = framePointer;
  if (atFault) {
    appendReport("\n  Fault Occured At $ADDRESS:%0*llX\n", kAddressDigits, wide(address));
  } else {
    frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  }
  // A frame holds the caller's frame pointer, then the return address, then
  // the caller's arguments.
  constexpr std::uintptr_t word = sizeof(void*);
  for (int n = 0; frame != 0 && n < kMaximumFrames; ++n) {
    std::uintptr_t next = 0;
    std::uintptr_t returnAddress = 0;
    // Both words are read before anything is printed, so an unreadable frame leaves no
    // half-written entry.
    if (!platform::readMemory(frame, &next, word) ||
        !platform::readMemory(frame + word, &returnAddress, word)) {
      break;
    }
    appendReport("         with ");
    std::uintptr_t arguments = frame + 2 * word;
    // The bytes stop at the next frame as well as at the limit: with 8-byte words, frame 0x1000
    // and next 0x1018, they start at 0x1010 and 8 are shown. A frame whose next is 0 shows none.
    for (std::uintptr_t i = 0; i < kMaximumArgumentBytes && arguments + i < next; ++i) {
      unsigned char byte = 0;
      if (!platform::readMemory(arguments + i, &byte, 1)) break;
      appendReport("%02X ", byte);
    }
    appendReport("\n\n");
    if (n == 1 && !atFault) appendReport("%s\n         Fault Occured Here:\n", kBanner);
    appendReport("*** %2d called from $ADDRESS:%0*llX\n", n, kAddressDigits, wide(returnAddress));
    // Tested after printing, so the line with the zero return address still appears.
    if (returnAddress == 0) break;
    frame = next;
  }
  appendReport("%s\n", kClosing);
  appendReport("\n\n");
}

int crashFilter(const platform::FaultInfo& fault) {
  if (gReportInProgress) {
    logError("%s", crashReportText().getText());
    logError("*** Recursive Stack Dump skipped ***");
  } else {
    // Set before anything is appended, so that a fault in the stack walk or the hook takes the
    // branch above instead of starting a second report.
    gReportInProgress = true;
    gFaultAddress = fault.address;
    appendReport("UNCAUGHT EXCEPTION, exception code=%08X, address=%0*llX\n", fault.code, kAddressDigits,
                 wide(fault.address));
    dumpCallStack(fault.address, fault.framePointer);
    if (gReportHook != nullptr) gReportHook();
    logError("%s", crashReportText().getText());
    // Emptied once logged, so that a later report (after a debugger has
    // declined this one) carries only its own text.
    clearCrashReport();
    gReportInProgress = false;
  }
  if (platform::debuggerAttached()) return 0;
  // The code keeps only the low 32 bits of the address: 0x00401234 gives 0x08401234. After a
  // nested fault gFaultAddress still holds the first address.
  platform::exitAfterFault(static_cast<std::uint32_t>(gFaultAddress) | kCrashBit);
}

void installCrashHandler() { platform::installFaultFilter(crashFilter); }

}  // namespace Wm3
