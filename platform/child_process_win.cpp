#include <windows.h>

#include <initializer_list>
#include <vector>

#include "platform/child_process.h"

namespace platform {

namespace {

HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t fromHandle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

void closeIfOpen(std::intptr_t& handle) {
  if (handle != kNoHandle && handle != 0) CloseHandle(asHandle(handle));
  handle = kNoHandle;
}

void closeAll(HANDLE a, HANDLE b, HANDLE c, HANDLE d) {
  for (HANDLE h : {a, b, c, d}) {
    if (h != nullptr) CloseHandle(h);
  }
}

}  // namespace

ChildStart startChild(const std::u16string& commandLine, const std::vector<std::string>&,
                      ChildHandles& child) {
  child = ChildHandles();
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.lpSecurityDescriptor = nullptr;
  inherit.bInheritHandle = TRUE;

  // Pipe A feeds the child's input; pipe B carries its output and errors.
  HANDLE aRead = nullptr;
  HANDLE aWrite = nullptr;
  HANDLE bRead = nullptr;
  HANDLE bWrite = nullptr;
  if (!CreatePipe(&bRead, &bWrite, &inherit, 0)) return ChildStart::pipeFailed;
  if (!CreatePipe(&aRead, &aWrite, &inherit, 0)) {
    closeAll(bRead, bWrite, nullptr, nullptr);
    return ChildStart::pipeFailed;
  }
  // Our writing end never waits for room (the copy made below shares this
  // state); the child's reading end keeps waiting as usual.
  DWORD noWait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (!SetNamedPipeHandleState(aWrite, &noWait, nullptr, nullptr)) {
    closeAll(aRead, aWrite, bRead, bWrite);
    return ChildStart::pipeFailed;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = aRead;
  startup.hStdOutput = bWrite;
  startup.hStdError = bWrite;

  // CreateProcessW may write into the command line buffer.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
    closeAll(aRead, aWrite, bRead, bWrite);
    return ChildStart::processFailed;
  }
  if (info.hThread != nullptr) CloseHandle(info.hThread);
  if (info.hProcess == nullptr) {
    closeAll(aRead, aWrite, bRead, bWrite);
    return ChildStart::noProcess;
  }

  HANDLE self = GetCurrentProcess();
  HANDLE toChild = nullptr;
  HANDLE fromChild = nullptr;
  bool duplicated = DuplicateHandle(self, aWrite, self, &toChild, 0, FALSE, DUPLICATE_SAME_ACCESS) &&
                    DuplicateHandle(self, bRead, self, &fromChild, 0, FALSE, DUPLICATE_SAME_ACCESS);
  // The child holds its own inherited ends; we keep only the private copies.
  closeAll(aRead, aWrite, bRead, bWrite);
  if (!duplicated) {
    closeAll(toChild, fromChild, info.hProcess, nullptr);
    return ChildStart::duplicateFailed;
  }
  child.toChild = fromHandle(toChild);
  child.fromChild = fromHandle(fromChild);
  child.process = fromHandle(info.hProcess);
  return ChildStart::started;
}

bool childEnded(const ChildHandles& child, int& exitCode) {
  if (child.process == kNoHandle) return false;
  // The handle is signalled once the process has ended. The exit code alone
  // cannot tell: a program may end with 259, which is also STILL_ACTIVE.
  HANDLE process = asHandle(child.process);
  if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return false;
  exitCode = static_cast<int>(code);
  return true;
}

bool pipeBytesAvailable(std::intptr_t fromChild, std::size_t& count) {
  DWORD available = 0;
  if (!PeekNamedPipe(asHandle(fromChild), nullptr, 0, nullptr, &available, nullptr)) return false;
  count = available;
  return true;
}

bool readPipe(std::intptr_t fromChild, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    DWORD chunk = static_cast<DWORD>(size - got > 0x10000 ? 0x10000 : size - got);
    DWORD n = 0;
    if (!ReadFile(asHandle(fromChild), buffer + got, chunk, &n, nullptr) || n == 0) return false;
    got += n;
  }
  return true;
}

bool writePipeNow(std::intptr_t toChild, const char* data, std::size_t size, std::size_t& written) {
  written = 0;
  while (written < size) {
    DWORD chunk = static_cast<DWORD>(size - written > 0x10000 ? 0x10000 : size - written);
    DWORD n = 0;
    if (!WriteFile(asHandle(toChild), data + written, chunk, &n, nullptr)) return false;
    if (n == 0) break;  // the pipe is full
    written += n;
  }
  return true;
}

void releaseChild(ChildHandles& child) {
  closeIfOpen(child.toChild);
  closeIfOpen(child.fromChild);
  closeIfOpen(child.process);
}

}  // namespace platform
