// The openssl command line as an oracle for the digest and decryption tests.
// Where it cannot be run (a Windows build under wine) the oracle is missing
// and those tests skip.
#pragma once
#include <string>
#include <vector>

namespace testing_support {

bool opensslAvailable();

// Runs "openssl <arguments>" through the shell with standard output into a
// file of the working directory; returns that output, or nothing when the
// command failed.
bool runOpenssl(const std::string& arguments, std::string& output);

// Lowercase hex digest of a file by "openssl dgst -<algorithm> -r".
std::string opensslFileDigest(const std::string& algorithm, const std::string& path);

}  // namespace testing_support
