#include <windows.h>

#include <cstdlib>

#include "platform/fault.h"

namespace platform {

namespace {

FaultFilter gFilter = nullptr;

#if defined(_WIN64)
std::uintptr_t framePointerOf(const CONTEXT* c) { return static_cast<std::uintptr_t>(c->Rbp); }
#else
std::uintptr_t framePointerOf(const CONTEXT* c) { return static_cast<std::uintptr_t>(c->Ebp); }
#endif

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* pointers) {
  FaultInfo fault;
  if (pointers != nullptr && pointers->ExceptionRecord != nullptr) {
    fault.code = static_cast<std::uint32_t>(pointers->ExceptionRecord->ExceptionCode);
    fault.address = reinterpret_cast<std::uintptr_t>(pointers->ExceptionRecord->ExceptionAddress);
  }
  if (pointers != nullptr && pointers->ContextRecord != nullptr) {
    fault.framePointer = framePointerOf(pointers->ContextRecord);
  }
  if (gFilter == nullptr || gFilter(fault) == 0) return EXCEPTION_CONTINUE_SEARCH;
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void installFaultFilter(FaultFilter filter) {
  gFilter = filter;
  SetUnhandledExceptionFilter(onUnhandledException);
}

bool debuggerAttached() {
  // IsDebuggerPresent exists from the 4.10 generation on.
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version)) return false;
  bool canTell = version.dwMajorVersion > 4 || (version.dwMajorVersion == 4 && version.dwMinorVersion >= 10);
  return canTell && IsDebuggerPresent();
}

bool readMemory(std::uintptr_t address, void* buffer, std::size_t size) {
  SIZE_T got = 0;
  return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<LPCVOID>(address), buffer, size, &got) &&
         got == size;
}

void exitAfterFault(std::uint32_t code) { std::exit(static_cast<int>(code)); }

}  // namespace platform
