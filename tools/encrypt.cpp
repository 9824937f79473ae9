// updater-encrypt: encrypts a plain version file with the publisher's private
// key into the block form the updater downloads and decrypts.
//   updater-encrypt [--passphrase-file FILE] <private-key.pem> <plain version file> <output>
// With only the key file it prints the key's 200-character public key text.
// An encrypted key takes its passphrase from the file's first line, or
// asked at the terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tools/publisher_common.h"

namespace tools {
namespace {

// Without `files`: prints the public key text. Exit code 0, or 1 with the
// failure.
int encrypt(const std::string& keyPath, const std::string& passphraseFile, bool files,
            const std::string& plainPath, const std::string& outputPath, app::Report& failure) {
  EVP_PKEY* key = nullptr;
  if (!readPrivateKey(keyPath, passphraseFile, key, failure)) return 1;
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
  const app::Report usage{app::Status::kToolEncryptUsage, {argv[0]}};
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      std::fputs(
          (usage.text() + "Encrypts a plain version file with the publisher's private key into the\n"
                          "blocks the updater decrypts; with the key alone, prints its public key text.\n"
                          "  --passphrase-file FILE   the passphrase of an encrypted key: FILE's first\n"
                          "                           line (else it is asked at the terminal)\n"
                          "  -h, --help               this text\n")
              .c_str(),
          stdout);
      return 0;
    }
  }
  std::string passphraseFile;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--passphrase-file") {
      if (i + 1 >= argc) {
        tools::printReport(app::Report{app::Status::kToolOptionWithoutValue, {word}});
        return 2;
      }
      passphraseFile = argv[++i];
    } else if (word.size() > 1 && word[0] == '-') {
      tools::printReport(app::Report{app::Status::kToolUnknownOption, {word}});
      return 2;
    } else {
      paths.push_back(word);
    }
  }
  if (paths.size() != 3 && paths.size() != 1) {
    tools::printReport(usage);
    return 2;
  }
  app::Report failure;
  const bool files = paths.size() == 3;
  const int code =
      tools::encrypt(paths[0], passphraseFile, files, files ? paths[1] : "", files ? paths[2] : "", failure);
  if (!failure.ok()) tools::printReport(failure);
  return code;
}
