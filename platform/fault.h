// The process's last-chance handler for faults of its main thread (access
// violations, illegal instructions, arithmetic faults) and what it needs.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

struct FaultInfo {
  // Windows: the exception code (0xC0000005 for an access violation).
  // POSIX: the signal number (SIGSEGV, SIGBUS, SIGILL or SIGFPE).
  std::uint32_t code = 0;
  // The address of the faulting instruction.
  std::uintptr_t address = 0;
  // The frame pointer register at the fault; 0 when it is not known.
  std::uintptr_t framePointer = 0;
};

// Returns 0 to decline the fault: it then goes on to a debugger or to the
// system's own handling. A filter that does not decline ends the process.
using FaultFilter = int (*)(const FaultInfo& fault);

// Windows: the unhandled-exception filter. POSIX: handlers for SIGSEGV,
// SIGBUS, SIGILL and SIGFPE on an alternate signal stack. On both, a fault
// inside the filter itself enters the filter again.
void installFaultFilter(FaultFilter filter);

// True when a debugger is attached (on Windows asked only on systems that
// can tell).
bool debuggerAttached();

// Copies size bytes from address. False when any of them cannot be read;
// never faults, whatever the address.
bool readMemory(std::uintptr_t address, void* buffer, std::size_t size);

// Ends the process normally (exit handlers run) after a fault, with the given
// exit code. Windows passes the 32-bit code unchanged. A POSIX exit status
// carries only its low 8 bits, so a POSIX parent sees code & 0xFF; where those
// bits are 0 it sees 255 instead, so that a crash never looks like success.
[[noreturn]] void exitAfterFault(std::uint32_t code);

}  // namespace platform
