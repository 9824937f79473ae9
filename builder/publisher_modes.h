// The publisher's three modes of the executable. Each runs once inside the
// start-up and ends the run; the shell reads the options into the request and
// shows what collected in `errors` once.
#pragma once
#include <string>
#include <vector>

#include "builder/release_request.h"
#include "engine/sinks.h"

namespace builder {

// Hash mode: prints the SHA-256 and MD5 digests of every file named.
void runHashMode(const std::vector<std::string>& paths);

// Install mode: unpacks the stored archive at `archivePath` into the working
// directory, every member in its installed form under the release's patterns
// (";"-separated lists, archive/install_form.h), reporting as an update run
// does through `sinks` (updater.log and the error report); the texts of what
// went wrong into `errors` (the shell's edge). Unfit patterns install nothing.
void runInstallBuilder(const std::string& archivePath, const engine::EngineSinks& sinks,
                       std::u16string& errors, const std::string& plainPatterns = std::string(),
                       const std::string& execPatterns = std::string());

// Release mode: buildRelease (builder/release.h), the texts of its reports
// into `errors` (the shell's edge).
void runReleaseBuilder(const ReleaseRequest& request, std::u16string& errors);

}  // namespace builder
