// The quote-aware tokenizer and the option parser built on it.
#pragma once
#include <string>
#include <vector>

#include "wm3/array.h"
#include "wm3/string.h"

namespace Wm3 {

// Returns the next token of `text` (or, when text is none, of the text left at
// `position`), cut in place, or none at the end. A token that begins with a
// double quote runs on over delimiters until a delimiter follows a quote; its
// first and last characters are then dropped.
char* nextToken(char* text, const char* delimiters, char** position);

class CommandLine {
 public:
  explicit CommandLine(const char* text);
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;
  ~CommandLine();

  // Each query scans the arguments 1 .. count-1 not yet used; a match marks
  // what it consumed. 0 means failure, with the reason in lastError().
  int hasFlag(const char* name);
  int getValue(const char* name, std::string& value);
  int getFilename(std::string& value);

  int getCount() const { return count_; }
  const String& getArgument(int index) const { return arguments_[index]; }
  bool isUsed(int index) const {
    return index >= 0 && index < count_ && used_[static_cast<std::size_t>(index)] != 0;
  }
  const char* lastError() const { return lastError_; }

 private:
  int findOption(const char* name) const;

  int count_ = 0;
  TArray<String> arguments_;
  char* workingCopy_ = nullptr;
  std::vector<unsigned char> used_;
  const char* lastError_ = nullptr;
};

}  // namespace Wm3
