#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_run.h"

namespace platform {

namespace {

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// This process's environment without the variables the request removes or
// sets, then those it sets: "NAME=value\0...\0\0".
std::string environmentBlock(const ProgramRequest& request) {
  std::string block;
  char* strings = GetEnvironmentStringsA();
  for (const char* entry = strings; entry != nullptr && *entry != 0; entry += std::strlen(entry) + 1) {
    const std::string text(entry);
    const std::string name = text.substr(0, text.find('=', 1));
    bool drop = false;
    for (const std::string& unset : request.unset) drop = drop || sameName(name, unset);
    for (const auto& set : request.set) drop = drop || sameName(name, set.first);
    if (!drop) block += text + '\0';
  }
  if (strings != nullptr) FreeEnvironmentStringsA(strings);
  for (const auto& [name, value] : request.set) block += name + "=" + value + '\0';
  block += '\0';
  return block;
}

HANDLE createCapture(const std::string& path, SECURITY_ATTRIBUTES& inherit) {
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// Windows has no pseudo-terminal here: standard error is always captured.
ProgramResult runProgram(const ProgramRequest& request) {
  ProgramResult result;
  if (request.words.empty()) return result;
  const std::string base = request.directory.empty() || request.directory.back() == '/' ||
                                   request.directory.back() == '\\'
                               ? request.directory
                               : request.directory + "\\";
  const std::string outFile = base + ".publish-stdout";
  const std::string errFile = base + ".publish-stderr";
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  HANDLE out = createCapture(outFile, inherit);
  HANDLE err = createCapture(errFile, inherit);
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  std::string commandLine = joinArguments(request.words);
  std::string environment = environmentBlock(request);
  const bool started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE &&
                       CreateProcessA(request.words[0].c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, environment.data(),
                                      request.directory.empty() ? nullptr : request.directory.c_str(), &startup,
                                      &process) != 0;
  for (HANDLE h : {out, err, in}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (started) {
    result.started = true;
    CloseHandle(process.hThread);
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG{request.timeoutSeconds} * 1000;
    for (;;) {
      if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code) != 0) result.exitCode = static_cast<int>(code);
        break;
      }
      if (GetTickCount64() > deadline) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        result.timedOut = true;
        break;
      }
      if (request.waiting) request.waiting();
    }
    CloseHandle(process.hProcess);
  }
  readWholeFile(outFile, result.out);
  readWholeFile(errFile, result.err);
  DeleteFileA(outFile.c_str());
  DeleteFileA(errFile.c_str());
  return result;
}

}  // namespace platform
