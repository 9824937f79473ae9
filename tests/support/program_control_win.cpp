/*
 * Starts, watches and ends programs through the Windows process calls. startProgramIn keeps the
 * process handle of each program under its id in children(), until waitForExit sees the end or
 * killNow drops it. While that handle is open the id is not reused and the exit code can still be
 * read. programsRunningFrom looks at a snapshot of all processes instead, whoever started them.
 * The map has no lock, so calls that use it must not overlap.
 */
#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>

#include <cwctype>
#include <map>

#include "platform/process.h"
#include "support/program_control.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

std::map<ProgramId, HANDLE>& children() {
  static std::map<ProgramId, HANDLE> handles;
  return handles;
}

// Makes paths comparable, as Windows ignores case and takes either slash: "C:/Game/" and "c:\Game"
// both become "c:\game".
std::wstring folded(const std::wstring& path) {
  std::wstring out;
  for (wchar_t c : path) out += c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
  while (!out.empty() && out.back() == L'\\') out.pop_back();
  return out;
}

}  // namespace

ProgramId startProgramIn(const fs::path& dir, const std::vector<std::string>& words,
                         const std::string& outputName) {
  if (words.empty()) return 0;
  const std::string line = platform::joinArguments(words);
  // CreateProcessW may write into the command line, so it gets a string of its own. Each char is
  // widened by itself, which keeps ASCII as it is.
  std::wstring command(line.begin(), line.end());
  // Standard output and error go to the file, not to this program's: wine
  // hands a window program the standard handles of its starter otherwise.
  SECURITY_ATTRIBUTES inherited{};
  inherited.nLength = sizeof inherited;
  // The child gets the handles only if they are inheritable and CreateProcessW is told to pass
  // them on; both are needed.
  inherited.bInheritHandle = TRUE;
  // FILE_APPEND_DATA without general write access puts each write at the end of the file, and
  // OPEN_ALWAYS keeps what is there. The share modes let a test read or delete the file while the
  // program runs.
  HANDLE output = CreateFileW((dir / outputName).wstring().c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = input;
  start.hStdOutput = output;
  start.hStdError = output;
  PROCESS_INFORMATION process{};
  const std::wstring directory = dir.wstring();
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      directory.c_str(), &start, &process);
  // The child has its own copies by now. Closing these, whether it started or not, keeps this
  // process from holding the file open.
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!started) return 0;
  CloseHandle(process.hThread);
  children()[process.dwProcessId] = process.hProcess;
  return process.dwProcessId;
}

bool waitForExit(ProgramId id, int timeoutMs, int& exitCode) {
  auto it = children().find(id);
  if (it == children().end()) return false;
  // On a timeout the entry stays, so the same child can be waited for again. Once its end has been
  // seen the entry is gone and a further call returns false.
  if (WaitForSingleObject(it->second, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(it->second, &code);
  exitCode = static_cast<int>(code);
  CloseHandle(it->second);
  children().erase(it);
  return true;
}

std::vector<RunningProgram> programsRunningFrom(const fs::path& dir) {
  std::vector<RunningProgram> found;
  const std::wstring wanted = folded(fs::absolute(dir).wstring());
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is filled in first.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // SYNCHRONIZE is needed for the wait below. Processes that cannot be opened are passed over.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    wchar_t buffer[MAX_PATH * 4];
    // Goes in as the room in the buffer and comes back as the length of the name, in characters.
    DWORD size = MAX_PATH * 4;
    const bool named = QueryFullProcessImageNameW(process, 0, buffer, &size) != 0;
    // An ended process can still be opened while someone holds a handle to it, as children() does.
    // A wait of 0 that times out shows that it is still running.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    if (!named || !running) continue;
    const fs::path file(std::wstring(buffer, size));
    if (folded(file.parent_path().wstring()) != wanted) continue;
    found.push_back({entry.th32ProcessID, file.filename().string()});
  }
  CloseHandle(snapshot);
  return found;
}

void killNow(ProgramId id) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return;
  TerminateProcess(process, 1);
  // TerminateProcess only starts the ending; the wait, at most 10 seconds, lets the process be
  // gone on return.
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
  auto child = children().find(id);
  if (child != children().end()) {
    // With the entry dropped, a later waitForExit for this id returns false.
    CloseHandle(child->second);
    children().erase(child);
  }
}

}  // namespace testing_support
