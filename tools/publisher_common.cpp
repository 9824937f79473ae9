/*
 * Loads an RSA private key from a PEM file, derives its public key text and encrypts version texts
 * with it block by block. While a key is read, OpenSSL calls back for the passphrase, and a small
 * struct passed through OpenSSL brings the cause of a failure back to the reader. Failures travel
 * as an app::Report beside a false result, except in the public key text, where an empty string
 * stands for them. OpenSSL's own errors wait in the thread's queue until they are drained into a
 * report.
 */
#include "tools/publisher_common.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/terminal.h"

namespace tools {

namespace {

// Returns 1 because ERR_print_errors_cb stops at a result of 0 or less, which would cut off the
// later errors.
int collectError(const char* text, std::size_t length, void* into) {
  static_cast<std::string*>(into)->append(text, length);
  return 1;
}

// Writes the size as four big-endian bytes before the data, as SSH key blobs do: "ssh-rsa" becomes
// 00 00 00 07 and its 7 letters.
void appendField(std::vector<std::uint8_t>& blob, const std::uint8_t* bytes, std::size_t size) {
  for (int shift = 24; shift >= 0; shift -= 8) blob.push_back(std::uint8_t(size >> shift));
  blob.insert(blob.end(), bytes, bytes + size);
}

}  // namespace

bool fail(app::Report& failure, app::Status status, std::vector<std::string> arguments) {
  failure = app::Report{status, std::move(arguments)};
  return false;
}

std::string openSslErrors() {
  std::string text;
  ERR_print_errors_cb(collectError, &text);
  return text;
}

void printReport(const app::Report& report) { std::fputs(report.text().c_str(), stderr); }

bool readPassphraseFile(const std::string& path, std::string& passphrase, app::Report& failure) {
  std::string text;
  if (!platform::readWholeFile(path, text))
    return fail(failure, app::Status::kToolPassphraseFileUnreadable, {path});
  // Without a line break find_first_of gives npos and the whole file is the passphrase.
  // "abc\r\ndef" gives "abc"; a file that starts with a line break gives an empty one, which fails
  // below.
  passphrase = text.substr(0, text.find_first_of("\r\n"));
  std::fill(text.begin(), text.end(), '\0');
  return !passphrase.empty() || fail(failure, app::Status::kToolPassphraseEmpty, {path});
}

bool askPassphrase(const std::string& keyPath, bool confirm, std::string& passphrase, app::Report& failure) {
  if (!platform::askHiddenLine("passphrase of " + keyPath + ": ", passphrase)) {
    return fail(failure, app::Status::kToolPassphraseNoTerminal, {keyPath});
  }
  if (passphrase.empty()) return fail(failure, app::Status::kToolPassphraseEmpty, {"the terminal"});
  if (!confirm) return true;
  std::string again;
  if (!platform::askHiddenLine("the same passphrase again: ", again)) {
    return fail(failure, app::Status::kToolPassphraseNoTerminal, {keyPath});
  }
  // Compared before `again` is overwritten, since afterwards it holds only zeros.
  const bool same = again == passphrase;
  std::fill(again.begin(), again.end(), '\0');
  return same || fail(failure, app::Status::kToolPassphrasesDiffer);
}

namespace {

// What OpenSSL's passphrase callback needs to give the passphrase, and
// what went wrong on the way.
struct PassphraseSource {
  // Both are references, so the strings must outlive the key read; an empty `file` means that the
  // terminal is asked.
  const std::string& keyPath;
  const std::string& file;
  app::Report failure;
  bool given = false;  // a passphrase went to OpenSSL: the key is encrypted
};

int givePassphrase(char* buffer, int size, int, void* user) {
  PassphraseSource& source = *static_cast<PassphraseSource*>(user);
  std::string passphrase;
  const bool ok = source.file.empty() ? askPassphrase(source.keyPath, false, passphrase, source.failure)
                                      : readPassphraseFile(source.file, passphrase, source.failure);
  // OpenSSL goes by the returned length and needs no ending 0, so a passphrase of exactly `size`
  // bytes still fits; -1 tells it that the callback failed.
  if (!ok || passphrase.size() > std::size_t(size)) return -1;
  source.given = true;
  std::copy(passphrase.begin(), passphrase.end(), buffer);
  const int length = int(passphrase.size());
  std::fill(passphrase.begin(), passphrase.end(), '\0');
  return length;
}

}  // namespace

bool readPrivateKey(const std::string& path, const std::string& passphraseFile, EVP_PKEY*& key,
                    app::Report& failure) {
  key = nullptr;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return fail(failure, app::Status::kToolKeyFileUnopenable, {path});
  PassphraseSource source{path, passphraseFile, {}, false};
  // The callback runs only for an encrypted key, so a plain one leaves `source` as it was built.
  key = PEM_read_PrivateKey(file, nullptr, givePassphrase, &source);
  std::fclose(file);
  if (key != nullptr) return true;
  // The callback's failure is looked at first, because OpenSSL knows only that it got no
  // passphrase, not why.
  if (!source.failure.ok()) {
    openSslErrors();  // emptied: the cause is the passphrase's
    failure = source.failure;
    return false;
  }
  if (source.given) return fail(failure, app::Status::kToolKeyPassphraseWrong, {path, openSslErrors()});
  return fail(failure, app::Status::kToolKeyUnreadable, {openSslErrors()});
}

std::string publicKeyText(EVP_PKEY* key) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  std::string text;
  // Both numbers start null so that OpenSSL allocates them; BN_free below accepts the null that a
  // failed lookup leaves.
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
    // The blob has (4 + 7) + (4 + 1) + (4 + 128) = 148 bytes, which makes 4 * (150 / 3) = 200
    // characters. The extra byte takes the 0 that EVP_EncodeBlock writes but leaves out of its
    // returned length.
    std::vector<unsigned char> encoded(4 * ((blob.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(encoded.data(), blob.data(), int(blob.size()));
    text.assign(reinterpret_cast<const char*>(encoded.data()), std::size_t(length));
  }
  BN_free(n);
  BN_free(e);
  return text;
}

// 300 plain bytes are taken as 127, 127 and 46 and give 3 * 128 = 384 bytes; an empty text gives
// an empty result and true. After a failure `out` can still hold the blocks before it.
bool encryptVersionFile(EVP_PKEY* key, std::string_view plain, std::string& out, app::Report& failure) {
  out.clear();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  // Without padding the block itself is the number the key is applied to, and it must be below the
  // modulus. The zero top byte ensures that, as the top byte of a 128-byte modulus is not zero.
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) != 1) {
    EVP_PKEY_CTX_free(ctx);
    return fail(failure, app::Status::kToolRawRsaSetUpFailed, {openSslErrors()});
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
    // Set anew for each block: EVP_PKEY_sign reads it as the buffer's size and overwrites it with
    // the signature's length.
    std::size_t length = sizeof signature;
    if (EVP_PKEY_sign(ctx, signature, &length, big, sizeof big) != 1 || length != kModulusBytes) {
      ok = fail(failure, app::Status::kToolRawRsaFailed, {openSslErrors()});
      break;
    }
    for (int i = kModulusBytes - 1; i >= 0; --i) out.push_back(char(signature[i]));
  }
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

}  // namespace tools
