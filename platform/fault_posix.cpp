#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/fault.h"

namespace platform {

namespace {

FaultFilter gFilter = nullptr;

// Probing memory through a pipe: the kernel copies from the address and
// reports EFAULT instead of faulting. The raw system calls bypass any
// sanitizer's checks of the buffer, which is the point here.
int gProbe[2] = {-1, -1};

bool probeReady() {
  if (gProbe[0] >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  gProbe[0] = fds[0];
  gProbe[1] = fds[1];
  return true;
}

#if defined(__x86_64__)
std::uintptr_t instructionPointer(const ucontext_t* c) {
  return static_cast<std::uintptr_t>(c->uc_mcontext.gregs[REG_RIP]);
}
std::uintptr_t framePointerOf(const ucontext_t* c) {
  return static_cast<std::uintptr_t>(c->uc_mcontext.gregs[REG_RBP]);
}
#elif defined(__i386__)
std::uintptr_t instructionPointer(const ucontext_t* c) {
  return static_cast<std::uintptr_t>(c->uc_mcontext.gregs[REG_EIP]);
}
std::uintptr_t framePointerOf(const ucontext_t* c) {
  return static_cast<std::uintptr_t>(c->uc_mcontext.gregs[REG_EBP]);
}
#elif defined(__aarch64__)
std::uintptr_t instructionPointer(const ucontext_t* c) {
  return static_cast<std::uintptr_t>(c->uc_mcontext.pc);
}
std::uintptr_t framePointerOf(const ucontext_t* c) {
  return static_cast<std::uintptr_t>(c->uc_mcontext.regs[29]);
}
#else
std::uintptr_t instructionPointer(const ucontext_t*) { return 0; }
std::uintptr_t framePointerOf(const ucontext_t*) { return 0; }
#endif

void onFault(int signal, siginfo_t* info, void* context) {
  FaultInfo fault;
  fault.code = static_cast<std::uint32_t>(signal);
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  fault.address = uc != nullptr ? instructionPointer(uc) : 0;
  if (fault.address == 0 && info != nullptr) fault.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  fault.framePointer = uc != nullptr ? framePointerOf(uc) : 0;
  if (gFilter != nullptr && gFilter(fault) != 0) exitAfterFault(static_cast<std::uint32_t>(fault.address));
  // Declined: the system's own action (or the debugger) takes the fault when
  // the instruction runs again.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
}

}  // namespace

void installFaultFilter(FaultFilter filter) {
  gFilter = filter;
  probeReady();
  // A fault from a stack overflow needs a stack of its own.
  static char alternateStack[256 * 1024];
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  stack.ss_flags = 0;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = onFault;
  sigemptyset(&action.sa_mask);
  // SA_NODEFER: a fault inside the filter enters it again instead of ending
  // the process at once.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(signal, &action, nullptr);
}

bool debuggerAttached() {
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  const char* tracer = std::strstr(text, "TracerPid:");
  if (tracer == nullptr) return false;
  tracer += std::strlen("TracerPid:");
  while (*tracer == ' ' || *tracer == '\t') ++tracer;
  return *tracer >= '1' && *tracer <= '9';
}

bool readMemory(std::uintptr_t address, void* buffer, std::size_t size) {
  if (size == 0) return true;
  if (!probeReady()) return false;
  long written = ::syscall(SYS_write, gProbe[1], reinterpret_cast<const void*>(address), size);
  if (written <= 0) return false;
  long got = ::syscall(SYS_read, gProbe[0], buffer, static_cast<std::size_t>(written));
  return written == static_cast<long>(size) && got == written;
}

void exitAfterFault(std::uint32_t code) {
  std::uint32_t status = code & 0xFF;
  std::exit(status != 0 ? static_cast<int>(status) : 255);
}

}  // namespace platform
