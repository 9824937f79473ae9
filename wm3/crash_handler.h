// The crash handler: a fault that nothing else handles is written to
// watchdog.log as a report (exception code and address, then the chain of
// stack frames found through the saved frame pointers) and ends the process
// with the fault address, bit 27 set, as its exit code.
#pragma once
#include <cstdint>

#include "platform/fault.h"
#include "wm3/logger.h"
#include "wm3/string.h"

namespace Wm3 {

// Makes crashFilter the process's last-chance handler for faults of the
// calling (main) thread.
void installCrashHandler();

// Reports the fault and ends the process with (address | 0x08000000); see
// platform::exitAfterFault for what a POSIX parent sees. Returns 0, after the
// report, only when a debugger is attached, so that the fault reaches it.
// Entered again by a fault inside the report, it logs what was gathered and
// "*** Recursive Stack Dump skipped ***", and ends with the first fault's code.
int crashFilter(const platform::FaultInfo& fault);

// Appends the call-stack section. With a frame pointer the walk starts at the
// fault; with 0 it starts at the frame of dumpCallStack itself. Every frame
// is read through platform::readMemory, so a broken chain ends the walk
// instead of faulting. At most 100 frames and 20 argument bytes per frame.
void dumpCallStack(std::uintptr_t address, std::uintptr_t framePointer);

void appendReport(const char* format, ...) WM3_PRINTF(1, 2);

// The pieces appended so far, joined in order.
String crashReportText();
void clearCrashReport();

// Called while a report is being made, after the call stack: a program may
// add its own lines with appendReport. None by default.
void setCrashReportHook(void (*hook)());

}  // namespace Wm3
