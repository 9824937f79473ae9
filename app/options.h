// The settings record of a run, read from the option text.
#pragma once
#include <memory>
#include <string>

#include "wm3/command_line.h"

namespace app {

struct Options {
  std::unique_ptr<Wm3::CommandLine> parser;
  std::string programPath;
  std::string language, edition, endowment, execute;
  std::string deletePath;
  std::string updaterName;
  std::string local;
  std::string old_version, old_hashes, new_version, new_hashes, source, target, tag, url;
  std::string expires;  // release mode, optional: the UTC date the version file expires
  // Release and install mode, optional: ";"-separated patterns of the files
  // installed plain (-plain) and executable (-exec), archive/install_form.h.
  std::string plainPatterns, execPatterns;
  bool hashMode = false;
  bool releaseMode = false;
  bool installMode = false;
  bool testServer = false;
  bool noHash = false;
  bool localMode = false;
  // Interactive update run; cleared by -check and by the exported check.
  bool fullUpdateMode = true;
  // Why readOptions failed: the option (or what was missing) and the parser's
  // reason, e.g. "-execute: option not found"; empty after a success.
  std::string failure;
};

// Reads the option text into `options` in the fixed query order (the text is
// logged first); false when a required option is missing (fields read so far
// stay, `failure` says why).
bool readOptions(const char* text, Options& options);

// Appends a backslash unless the value already ends in a backslash or slash.
void normalizeDirectory(std::string& value);

}  // namespace app
