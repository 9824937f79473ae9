/*
 * Splits a command line into arguments and hands them out by option name or as filenames. An
 * argument handed out is marked used and skipped by later searches, so the order of calls matters:
 * take option values before filenames. Results are argument indexes from 1 on; 0 means failure,
 * with the reason in lastError_.
 */
#include "wm3/command_line.h"

#include <cstring>

#include "wm3/logger.h"

namespace Wm3 {

// Works in place like strtok_r: pass the text first, then null with the same `position`. `"a b" c`
// gives `a b`, its closing quote overwritten with 0, then `c`.
char* nextToken(char* text, const char* delimiters, char** position) {
  char* p = text != nullptr ? text : *position;
  if (p == nullptr) return nullptr;
  // strchr also finds the ending 0, so without the test for 0 the skipping loop would run past the
  // text.
  auto isDelimiter = [delimiters](char c) { return c != 0 && std::strchr(delimiters, c) != nullptr; };
  while (isDelimiter(*p)) ++p;
  if (*p == 0) {
    *position = p;
    return nullptr;
  }
  char* start = p;
  const bool quoted = *start == '"';
  char* end = start;
  bool atDelimiter = false;
  for (;; ++end) {
    if (*end == 0) break;
    if (isDelimiter(*end) && (!quoted || end[-1] == '"')) {
      atDelimiter = true;
      break;
    }
  }
  char* tokenStart = start;
  char* tokenEnd = end;
  if (quoted && end - start >= 2) {
    tokenStart = start + 1;
    tokenEnd = end - 1;
  }
  *position = atDelimiter ? end + 1 : end;
  *tokenEnd = 0;
  return tokenStart;
}

CommandLine::CommandLine(const char* text) {
  logMessage("command line %s", text != nullptr ? text : "");
  if (text == nullptr || *text == 0) return;
  std::size_t size = std::strlen(text) + 1;
  // A copy, because nextToken writes zeros into what it splits.
  workingCopy_ = new char[size];
  std::memcpy(workingCopy_, text, size);
  std::vector<char*> tokens;
  char* position = nullptr;
  for (char* t = nextToken(workingCopy_, " \t", &position); t != nullptr;
       t = nextToken(nullptr, " \t", &position)) {
    tokens.push_back(t);
  }
  count_ = static_cast<int>(tokens.size()) + 1;
  // Fills slot 0, which the searches skip, so that index 0 can mean "not found"; "-a b" gives a
  // count of 3.
  arguments_.append(String(workingCopy_));
  for (char* t : tokens) arguments_.append(String(t));
  used_.assign(static_cast<std::size_t>(count_), 0);
}

CommandLine::~CommandLine() { delete[] workingCopy_; }

int CommandLine::findOption(const char* name) const {
  for (int i = 1; i < count_; ++i) {
    const char* a = arguments_[i].getText();
    if (!isUsed(i) && a[0] == '-' && std::strcmp(a + 1, name) == 0) return i;
  }
  return 0;
}

int CommandLine::hasFlag(const char* name) {
  int i = findOption(name);
  if (i == 0) {
    lastError_ = "option not found";
    return 0;
  }
  used_[static_cast<std::size_t>(i)] = 1;
  return i;
}

int CommandLine::getValue(const char* name, std::string& value) {
  int i = findOption(name);
  if (i == 0) {
    lastError_ = "option not found";
    return 0;
  }
  // A value may not start with '-', so "-n -5" fails here and leaves `-n` unused.
  if (i + 1 >= count_ || isUsed(i + 1) || arguments_[i + 1].getText()[0] == '-') {
    lastError_ = "option requires an argument";
    return 0;
  }
  value.assign(arguments_[i + 1].getText(), static_cast<std::size_t>(arguments_[i + 1].getLength()));
  used_[static_cast<std::size_t>(i)] = 1;
  used_[static_cast<std::size_t>(i + 1)] = 1;
  return i;
}

// With "-o out in", calling this before getValue("o") would return "out" instead of "in".
int CommandLine::getFilename(std::string& value) {
  for (int i = 1; i < count_; ++i) {
    const String& a = arguments_[i];
    if (!isUsed(i) && a.getText()[0] != '-') {
      value.assign(a.getText(), static_cast<std::size_t>(a.getLength()));
      used_[static_cast<std::size_t>(i)] = 1;
      return i;
    }
  }
  lastError_ = "filename not found";
  return 0;
}

}  // namespace Wm3
