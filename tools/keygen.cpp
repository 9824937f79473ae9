// updater-keygen: makes a publisher key pair for the updater. Writes the
// private key (PEM) to the given file, which must not exist yet, readable by
// its owner only, and prints the 200-character public key text that the
// updater is built with. With --ask-passphrase (asked twice at the terminal,
// no echo) or --passphrase-file FILE (its first line) the private key is
// encrypted with the passphrase (OpenSSL's PEM encryption, AES-256-CBC);
// a passphrase is never taken from the command line.
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/publisher_common.h"

namespace tools {
namespace {

const char* const kHelp =
    "Makes the publisher's key pair: an RSA key with a 1024-bit modulus and the\n"
    "public exponent 17, the only form the updater reads. The private key goes\n"
    "to <private-key.pem> (mode 0600; an existing file is never overwritten), the\n"
    "public key text the updater is built with to standard output.\n"
    "  --ask-passphrase         encrypt the private key with a passphrase asked\n"
    "                           twice at the terminal (not shown)\n"
    "  --passphrase-file FILE   encrypt it with the first line of FILE\n"
    "  -h, --help               this text\n";

struct KeygenOptions {
  std::string path;
  bool askPassphrase = false;
  std::string passphraseFile;
};

// The private key into a new file of its owner's alone; false with the
// failure, and then no file is left.
bool writePrivateKey(const std::string& path, EVP_PKEY* key, const std::string& passphrase,
                     app::Report& failure) {
  // "x": created here or not at all, never through a link, never over a
  // file that appeared meanwhile. Private before the key goes in.
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (file == nullptr) {
    return fail(failure,
                errno == EEXIST ? app::Status::kToolKeyFileExists : app::Status::kToolKeyFileUncreatable,
                {path});
  }
  std::error_code error;
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, error);
  bool ok = !error;
  if (!ok) failure = app::Report{app::Status::kToolKeyFileUncreatable, {path}};
  if (ok && passphrase.empty()) {
    ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  } else if (ok) {
    std::string copy = passphrase;
    ok = PEM_write_PrivateKey(file, key, EVP_aes_256_cbc(), reinterpret_cast<unsigned char*>(copy.data()),
                              int(copy.size()), nullptr, nullptr) == 1;
    std::fill(copy.begin(), copy.end(), '\0');
  }
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    if (failure.ok()) failure = app::Report{app::Status::kToolKeyUnwritable, {openSslErrors()}};
    std::filesystem::remove(path, error);
  }
  return ok;
}

// The key pair: the private key written to the options' path, the public
// key text printed. Exit code 0, or 1 with the failure.
int generateKey(const KeygenOptions& options, app::Report& failure) {
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(options.path, error))) {
    failure = app::Report{app::Status::kToolKeyFileExists, {options.path}};
    return 1;
  }
  std::string passphrase;
  if ((options.askPassphrase && !askPassphrase(options.path, true, passphrase, failure)) ||
      (!options.passphraseFile.empty() && !readPassphraseFile(options.passphraseFile, passphrase, failure))) {
    return 1;
  }
  EVP_PKEY* key = nullptr;
  // A key whose modulus has its top bit set and exactly 1024 bits fits the
  // updater's 148-byte key blob; OpenSSL always gives that for 1024 bits.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  BIGNUM* exponent = BN_new();
  bool ok = ctx != nullptr && exponent != nullptr && BN_set_word(exponent, kPublicExponent) == 1 &&
            EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 8 * kModulusBytes) == 1 &&
            EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent) == 1 && EVP_PKEY_keygen(ctx, &key) == 1;
  BN_free(exponent);
  EVP_PKEY_CTX_free(ctx);
  if (!ok) {
    failure = app::Report{app::Status::kToolKeyGenerationFailed, {openSslErrors()}};
    return 1;
  }
  const std::string text = publicKeyText(key);
  if (text.size() != 200) {
    failure = app::Report{app::Status::kToolGeneratedKeyUnfit, {}};
    EVP_PKEY_free(key);
    return 1;
  }
  ok = writePrivateKey(options.path, key, passphrase, failure);
  std::fill(passphrase.begin(), passphrase.end(), '\0');
  EVP_PKEY_free(key);
  if (!ok) return 1;
  std::printf("%s\n", text.c_str());
  return 0;
}

}  // namespace
}  // namespace tools

int main(int argc, char** argv) {
  const app::Report usage{app::Status::kToolKeygenUsage, {argv[0]}};
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      std::fputs((usage.text() + tools::kHelp).c_str(), stdout);
      return 0;
    }
  }
  tools::KeygenOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--ask-passphrase") {
      options.askPassphrase = true;
    } else if (word == "--passphrase-file") {
      if (i + 1 >= argc) {
        tools::printReport(app::Report{app::Status::kToolOptionWithoutValue, {word}});
        return 2;
      }
      options.passphraseFile = argv[++i];
    } else if (word.size() > 1 && word[0] == '-') {
      tools::printReport(app::Report{app::Status::kToolUnknownOption, {word}});
      return 2;
    } else if (options.path.empty()) {
      options.path = word;
    } else {
      options.path.clear();
      break;
    }
  }
  if (options.path.empty() || (options.askPassphrase && !options.passphraseFile.empty())) {
    tools::printReport(usage);
    return 2;
  }
  app::Report failure;
  const int code = tools::generateKey(options, failure);
  if (!failure.ok()) tools::printReport(failure);
  return code;
}
