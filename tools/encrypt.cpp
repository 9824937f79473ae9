// updater-encrypt: encrypts a plain version file with the publisher's private
// key into the block form the updater downloads and decrypts.
//   updater-encrypt <private-key.pem> <plain version file> <output>
// With only the key file it prints the key's 200-character public key text.
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "tools/publisher_common.h"

namespace tools {
namespace {

// Without `files`: prints the public key text. Exit code 0, or 1 with the
// failure.
int encrypt(const std::string& keyPath, bool files, const std::string& plainPath,
            const std::string& outputPath, app::Report& failure) {
  EVP_PKEY* key = nullptr;
  if (!readPrivateKey(keyPath, key, failure)) return 1;
  const std::string text = publicKeyText(key);
  if (text.size() != 200) {
    failure = app::Report{app::Status::kToolKeyUnfit, {}};
    EVP_PKEY_free(key);
    return 1;
  }
  if (!files) {
    std::printf("%s\n", text.c_str());
    EVP_PKEY_free(key);
    return 0;
  }
  std::string plain;
  if (!platform::readWholeFile(plainPath, plain)) {
    failure = app::Report{app::Status::kToolInputUnreadable, {plainPath}};
    EVP_PKEY_free(key);
    return 1;
  }
  std::string encrypted;
  const bool ok = encryptVersionFile(key, plain, encrypted, failure);
  EVP_PKEY_free(key);
  if (!ok) return 1;
  if (!platform::writeWholeFile(outputPath, encrypted)) {
    failure = app::Report{app::Status::kToolOutputUnwritable, {outputPath}};
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace tools

int main(int argc, char** argv) {
  if (argc != 4 && argc != 2) {
    tools::printReport(app::Report{app::Status::kToolEncryptUsage, {argv[0]}});
    return 2;
  }
  app::Report failure;
  const int code =
      tools::encrypt(argv[1], argc == 4, argc == 4 ? argv[2] : "", argc == 4 ? argv[3] : "", failure);
  if (!failure.ok()) tools::printReport(failure);
  return code;
}
