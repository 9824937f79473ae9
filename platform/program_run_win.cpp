/*
 * Runs a program with CreateProcessW, its output and error going to inheritable file handles and
 * its input coming from NUL. The environment is rebuilt as one wide block before the start. A loop
 * then waits for the end in steps of 20 ms, checking the deadline and the stop callback between
 * them, and the files are read back and deleted last.
 */
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_run.h"

namespace platform {

namespace {

// Narrow texts (the system's code page, as the narrow paths of platform/files).
std::wstring wide(const std::string& text) {
  // MultiByteToWideChar refuses a length of 0.
  if (text.empty()) return std::wstring();
  // The first call only measures; the second fills a string of that length.
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// Windows ignores case in variable names, so Path and PATH are the same; an ordinal comparison
// does not depend on the locale.
bool sameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

// This process's environment without the variables the request removes or
// sets, then those it sets: "NAME=value\0...\0\0".
std::wstring environmentBlock(const ProgramRequest& request) {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  // The entries lie one after another, each ended by a null; an empty one ends the list.
  for (const wchar_t* entry = strings; entry != nullptr && *entry != 0; entry += std::wcslen(entry) + 1) {
    const std::wstring text(entry);
    // The search starts at 1 because the system keeps entries whose name begins with an equals
    // sign: "=C:=C:\dir" has the name "=C:".
    const std::wstring name = text.substr(0, text.find(L'=', 1));
    bool drop = false;
    for (const std::string& unset : request.unset) drop = drop || sameName(name, wide(unset));
    for (const auto& set : request.set) drop = drop || sameName(name, wide(set.first));
    if (!drop) block += text + L'\0';
  }
  if (strings != nullptr) FreeEnvironmentStringsW(strings);
  // The old values were dropped above, so a variable that is set does not appear twice through
  // them.
  for (const auto& [name, value] : request.set) block += wide(name) + L"=" + wide(value) + L'\0';
  block += L'\0';
  return block;
}

// The sharing flags let the file be opened for reading, writing or deletion while the program
// still has it open.
HANDLE createCapture(const std::string& path, SECURITY_ATTRIBUTES& inherit) {
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// Windows has no pseudo-terminal here: standard error is always captured.
ProgramResult runProgram(const ProgramRequest& request) {
  ProgramResult result;
  if (request.words.empty()) return result;
  const std::string base =
      request.directory.empty() || request.directory.back() == '/' || request.directory.back() == '\\'
          ? request.directory
          : request.directory + "\\";
  const std::string outFile = base + ".publish-stdout";
  const std::string errFile = base + ".publish-stderr";
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  // A child receives only handles marked inheritable, and only because CreateProcessW is called
  // with TRUE below.
  inherit.bInheritHandle = TRUE;
  HANDLE out = createCapture(outFile, inherit);
  HANDLE err = createCapture(errFile, inherit);
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // Kept in a non-const string because CreateProcessW may write into the buffer.
  std::wstring commandLine = wide(joinArguments(request.words));
  std::wstring environment = environmentBlock(request);
  const std::wstring program = wide(request.words[0]);
  const std::wstring directory = wide(request.directory);
  // The chain stops at the first handle that failed to open, so no program runs without its three
  // streams. The Unicode flag tells the system that the environment block is wide.
  const bool started =
      out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE &&
      CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                     directory.empty() ? nullptr : directory.c_str(), &startup, &process) != 0;
  // A started child has its own copies, so these are closed whether or not the start succeeded.
  for (HANDLE h : {out, err, in}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (started) {
    result.started = true;
    CloseHandle(process.hThread);
    // Widened before multiplying: 5,000,000 seconds times 1000 would not fit in 32 bits.
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG{request.timeoutSeconds} * 1000;
    for (;;) {
      // Also sets the pace of the loop, returning early when the program ends. It comes before the
      // deadline check, so a program that has ended in time counts as finished.
      if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code) != 0) result.exitCode = static_cast<int>(code);
        break;
      }
      if (GetTickCount64() > deadline) {
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess returns before the process is gone. The exit code 1 passed to it is not
        // read back, so exitCode stays -1.
        WaitForSingleObject(process.hProcess, INFINITE);
        result.timedOut = true;
        break;
      }
      if (request.stop && request.stop()) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        // As at the time limit, exitCode stays -1; this flag tells the two cases apart.
        result.stopped = true;
        break;
      }
      if (request.waiting) request.waiting();
    }
    CloseHandle(process.hProcess);
  }
  readWholeFile(outFile, result.out);
  readWholeFile(errFile, result.err);
  // Reached also when the start failed, since a capture file may have been created by then.
  DeleteFileA(outFile.c_str());
  DeleteFileA(errFile.c_str());
  return result;
}

}  // namespace platform
