/*
 * Runs openssl through the shell with its output sent to a scratch file and reads that back; the
 * availability check and the digest both rest on this.
 */
#include "support/crypto_openssl.h"

#include <cstdlib>
#include <filesystem>

#include "support/file_text.h"

namespace testing_support {

bool runOpenssl(const std::string& arguments, std::string& output) {
  output.clear();
  // A null command asks only whether a shell exists.
  if (std::system(nullptr) == 0) return false;
  const std::string outFile = "openssl-output.txt";
  std::error_code ignored;
  // An older output file must not pass for this run's result.
  std::filesystem::remove(outFile, ignored);
  const std::string command = "openssl " + arguments + " > " + outFile;
  if (std::system(command.c_str()) != 0) return false;
  if (!std::filesystem::exists(outFile)) return false;
  output = readFileBytes(outFile);
  std::filesystem::remove(outFile, ignored);
  return true;
}

bool opensslAvailable() {
  // The static runs the check once per process.
  static const bool available = [] {
    std::string output;
    return runOpenssl("version", output) && output.rfind("OpenSSL", 0) == 0;
  }();
  return available;
}

std::string opensslFileDigest(const std::string& algorithm, const std::string& path) {
  std::string output;
  if (!runOpenssl("dgst -" + algorithm + " -r " + path, output)) return std::string();
  // With -r the digest comes first, ended by a space.
  const std::size_t end = output.find(' ');
  return end == std::string::npos ? std::string() : output.substr(0, end);
}

}  // namespace testing_support
