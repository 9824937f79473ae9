// The publisher's three modes of the executable. Each runs once inside the
// start-up and ends the run; messages collect in shell::errorText.
#pragma once

namespace builder {

// Hash mode: prints the digests of the files named by the remaining words of
// the command line.
void runHashMode();

// Install mode: unpacks the archive named by the first free word into the
// working directory; messages into shell::errorText.
void runInstallBuilder();

// Release mode: builds a release from the options; messages into
// shell::errorText.
void runReleaseBuilder();

}  // namespace builder
