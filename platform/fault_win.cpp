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

LONG filterFault(EXCEPTION_POINTERS* pointers) {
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

#if defined(_WIN64)

// x86_64 finds handlers through the unwind tables: a fault inside the filter
// is dispatched up through the first one's frames to the thread's outermost
// handler, which calls the filter again.
LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* pointers) { return filterFault(pointers); }

#else

// i686 finds handlers through a chain of registration records that starts in
// the thread information block; the filter is called from the handler of the
// outermost record, the system's own. While that handler runs, a new fault is
// dispatched as a nested one, and the system's handler is not bound to pass a
// nested fault to the filter again: some systems skip every handler for it
// and end the process, and the report gathered so far would be lost. A record
// of the filter's own, in place while it runs, sees such a fault first.
// A fault inside this handler's own call of the filter comes back to it as a
// nested one; that one goes on to the system, so that a filter that keeps
// faulting is not entered without end.
EXCEPTION_DISPOSITION __cdecl onFaultInsideFilter(EXCEPTION_RECORD* record, void*, CONTEXT* context, void*) {
  if ((record->ExceptionFlags & (EXCEPTION_UNWIND | EXCEPTION_NESTED_CALL)) != 0)
    return ExceptionContinueSearch;
  EXCEPTION_POINTERS pointers{record, context};
  // A filter that does not decline ends the process here.
  filterFault(&pointers);
  return ExceptionContinueSearch;
}

// The thread information block names itself at fs:0x18 (read here rather
// than through NtCurrentTeb, whose header form trips the compiler's bounds
// check on the constant address).
NT_TIB* threadInformationBlock() {
  NT_TIB* tib = nullptr;
  __asm__("movl %%fs:0x18, %0" : "=r"(tib));
  return tib;
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* pointers) {
  // The record must lie on the stack: the dispatcher ignores records outside it.
  EXCEPTION_REGISTRATION_RECORD own{};
  NT_TIB* tib = threadInformationBlock();
  own.Next = tib->ExceptionList;
  own.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(onFaultInsideFilter);
  tib->ExceptionList = &own;
  LONG result = filterFault(pointers);
  tib->ExceptionList = own.Next;
  return result;
}

#endif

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
