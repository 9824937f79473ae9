/*
 * Reads and writes hash lists so that a name comes back as it was written. readHashList splits
 * each piece of text into digest and name, checks the name and stops at the first faulty one;
 * hashListLine is the counterpart that adds the quotes.
 */
#include "formats/hash_list.h"

#include <cstdio>

#include "formats/game_path.h"
#include "platform/files.h"
#include "wm3/command_line.h"

namespace formats {

namespace {

constexpr std::size_t kHashLineLength = 2047;

// A name the tokenizer would cut (at a blank) or strip (a leading quote) goes
// into quotes; its first and last characters are dropped again on reading.
bool needsQuotes(const std::string& name) {
  return name.find(' ') != std::string::npos || (!name.empty() && name.front() == '"');
}

app::Report syntaxError(app::Status status, std::vector<std::string> arguments) {
  app::Report report;
  report.status = status;
  report.arguments = std::move(arguments);
  return report;
}

}  // namespace

// The result tells only whether the list opened: after a syntax error it is still true, so a
// caller has to look at `fault` as well.
bool readHashList(const std::string& path, std::vector<HashListEntry>& entries, app::Report& fault) {
  entries.clear();
  std::FILE* file = platform::openFile(path.c_str(), "rb");
  if (file == nullptr) return false;
  char line[kHashLineLength + 1];
  for (int number = 1; std::fgets(line, sizeof line, file) != nullptr; ++number) {
    char* position = nullptr;
    const char* digest = Wm3::nextToken(line, " \r\n", &position);
    if (digest == nullptr) {
      fault = syntaxError(app::Status::kBuildNoHash, {path, std::to_string(number)});
      break;
    }
    const char* name = Wm3::nextToken(nullptr, " \r\n", &position);
    if (name == nullptr) {
      fault = syntaxError(app::Status::kBuildNoFileName, {path, std::to_string(number)});
      break;
    }
    if (!isSafeGamePath(name)) {
      fault = syntaxError(app::Status::kBuildUnsafeListedName, {name, path, std::to_string(number)});
      break;
    }
    // The entry's strings copy both tokens, which must happen before the next fgets overwrites
    // `line`.
    entries.push_back({digest, name});
  }
  std::fclose(file);
  return true;
}

std::string hashListLine(const std::string& digest, const std::string& name) {
  // The name "a b.txt" is written in quotes after the digest, "ab.txt" without them.
  return digest + (needsQuotes(name) ? " \"" + name + "\"\r\n" : " " + name + "\r\n");
}

}  // namespace formats
