// updater-keygen: makes a publisher key pair for the updater. Writes the
// private key (PEM) to the given file, readable by its owner only, and prints
// the 200-character public key text that the updater is built with.
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/publisher_common.h"

namespace tools {
namespace {

// The key pair: the private key written to `path`, the public key text
// printed. Exit code 0, or 1 with the failure.
int generateKey(const std::string& path, app::Report& failure) {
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
  // The file is made private before the key goes into it.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::error_code error;
  if (file != nullptr) {
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, error);
  }
  if (file == nullptr || error) {
    if (file != nullptr) std::fclose(file);
    failure = app::Report{app::Status::kToolKeyFileUncreatable, {path}};
    EVP_PKEY_free(key);
    return 1;
  }
  ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  ok = std::fclose(file) == 0 && ok;
  EVP_PKEY_free(key);
  if (!ok) {
    failure = app::Report{app::Status::kToolKeyUnwritable, {openSslErrors()}};
    return 1;
  }
  std::printf("%s\n", text.c_str());
  return 0;
}

}  // namespace
}  // namespace tools

int main(int argc, char** argv) {
  if (argc != 2) {
    tools::printReport(app::Report{app::Status::kToolKeygenUsage, {argv[0]}});
    return 2;
  }
  app::Report failure;
  const int code = tools::generateKey(argv[1], failure);
  if (!failure.ok()) tools::printReport(failure);
  return code;
}
