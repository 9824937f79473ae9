// The publisher's three modes of the executable. Each runs once inside the
// start-up and ends the run; the shell reads the options into the request and
// shows what collected in `errors` once.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "archive/install_form.h"
#include "builder/release_request.h"

namespace builder {

// Hash mode: prints the SHA-256 and MD5 digests of every file named.
void runHashMode(const std::vector<std::string>& paths);

// Writes one member of an archive into the game directory in its installed
// form under the release's patterns, from its plain bytes (which it may change
// in place); false when the file could not be written. The shell gives the
// engine's writeGameFile, which reports as an update run does (updater.log
// and the error report).
using GameFileWriter = std::function<bool(const std::string& path, unsigned char* data, std::size_t size,
                                          const archive::InstallPatterns& patterns)>;

// Install mode: unpacks the stored archive at `archivePath` into the working
// directory, every member through `write` under the release's patterns
// (";"-separated lists, archive/install_form.h); the texts of what went wrong
// into `errors` (the shell's edge). Unfit patterns install nothing.
void runInstallBuilder(const std::string& archivePath, const GameFileWriter& write, std::u16string& errors,
                       const std::string& plainPatterns = std::string(),
                       const std::string& execPatterns = std::string());

// Release mode: buildRelease (builder/release.h), the texts of its reports
// into `errors` (the shell's edge).
void runReleaseBuilder(const ReleaseRequest& request, std::u16string& errors);

}  // namespace builder
