#include "tools/publisher_common.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdio>

namespace publisher {

void reportError(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  ERR_print_errors_fp(stderr);
}

bool readFile(const char* path, std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  bytes.clear();
  std::uint8_t chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) != 0) bytes.insert(bytes.end(), chunk, chunk + got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

bool writeFile(const char* path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

EVP_PKEY* readPrivateKey(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return nullptr;
  }
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (key == nullptr) reportError("cannot read the private key");
  return key;
}

namespace {

void appendField(std::vector<std::uint8_t>& blob, const std::uint8_t* bytes, std::size_t size) {
  for (int shift = 24; shift >= 0; shift -= 8) blob.push_back(std::uint8_t(size >> shift));
  blob.insert(blob.end(), bytes, bytes + size);
}

}  // namespace

std::string publicKeyText(EVP_PKEY* key) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  std::string text;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1 && BN_num_bytes(n) == kModulusBytes &&
      BN_num_bytes(e) == 1) {
    std::uint8_t modulus[kModulusBytes];
    std::uint8_t exponent[1];
    BN_bn2binpad(n, modulus, kModulusBytes);
    BN_bn2binpad(e, exponent, 1);
    static const char kType[] = "ssh-rsa";
    std::vector<std::uint8_t> blob;
    appendField(blob, reinterpret_cast<const std::uint8_t*>(kType), sizeof kType - 1);
    appendField(blob, exponent, 1);
    appendField(blob, modulus, kModulusBytes);
    std::vector<unsigned char> encoded(4 * ((blob.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(encoded.data(), blob.data(), int(blob.size()));
    text.assign(reinterpret_cast<const char*>(encoded.data()), std::size_t(length));
  }
  BN_free(n);
  BN_free(e);
  return text;
}

bool encryptVersionFile(EVP_PKEY* key, const std::vector<std::uint8_t>& plain,
                        std::vector<std::uint8_t>& out) {
  out.clear();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) != 1) {
    reportError("cannot set up the raw RSA operation");
    EVP_PKEY_CTX_free(ctx);
    return false;
  }
  bool ok = true;
  for (std::size_t offset = 0; offset < plain.size() && ok; offset += kPlainBlockBytes) {
    // Little-endian block with a zero top byte, turned big-endian for OpenSSL.
    std::uint8_t little[kModulusBytes] = {};
    const std::size_t take = std::min(kPlainBlockBytes, plain.size() - offset);
    std::copy(plain.begin() + std::ptrdiff_t(offset), plain.begin() + std::ptrdiff_t(offset + take), little);
    std::uint8_t big[kModulusBytes];
    std::reverse_copy(little, little + kModulusBytes, big);
    std::uint8_t signature[kModulusBytes];
    std::size_t length = sizeof signature;
    if (EVP_PKEY_sign(ctx, signature, &length, big, sizeof big) != 1 || length != kModulusBytes) {
      reportError("the raw RSA operation failed");
      ok = false;
      break;
    }
    for (int i = kModulusBytes - 1; i >= 0; --i) out.push_back(signature[i]);
  }
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

}  // namespace publisher
