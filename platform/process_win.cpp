/*
 * Maps the process functions to Win32 calls. The system keeps the command line itself, so
 * setProcessArguments has nothing to store.
 */
#include <windows.h>

#include "platform/process.h"

namespace platform {

void setProcessArguments(int, char**) {}

void hintOnTerminal(const std::string&) {}

std::string processCommandLine() {
  const char* line = GetCommandLineA();
  return line != nullptr ? std::string(line) : std::string();
}

std::u16string processCommandLineWide() {
  const wchar_t* line = GetCommandLineW();
  return line != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(line)) : std::u16string();
}

bool startIndependentProcess(const std::u16string& commandLine, const std::vector<std::string>&) {
  // CreateProcessW may write into the command line it is given, so it gets a copy.
  std::u16string mutableLine = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Without an application name the system takes the program from the line's first word; FALSE
  // keeps handles from being inherited.
  if (!CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(mutableLine.data()), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &info)) {
    return false;
  }
  // Closing the handles does not end the new process.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

void makeExecutable(const char*) {}

void debugOutput(const std::u16string& text) {
  OutputDebugStringW(reinterpret_cast<const wchar_t*>(text.c_str()));
}

}  // namespace platform
