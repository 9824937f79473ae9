// Shared pieces of the publisher tools (OpenSSL based).
#pragma once
#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/status.h"

namespace tools {

// Modulus size of an updater key, and the one-byte public exponent it uses.
inline constexpr int kModulusBytes = 128;
inline constexpr unsigned kPublicExponent = 17;
// Plain bytes per encrypted block: the top byte of each block stays zero.
inline constexpr std::size_t kPlainBlockBytes = 127;

// Sets `failure` to the status with its arguments and gives false, so that a
// step of a tool can end with `return fail(...)`.
bool fail(app::Report& failure, app::Status status, std::vector<std::string> arguments = {});

// The OpenSSL error queue of this thread as OpenSSL prints it (a line each),
// emptied.
std::string openSslErrors();

// The report's text on standard error, as it stands (the keygen and encrypt
// texts end in their line break).
void printReport(const app::Report& report);

// The passphrase of a private key as a file gives it: its first line,
// without the line break (as `openssl ... -passin file:FILE` reads it). False
// with the failure when it cannot be read or the line is empty.
bool readPassphraseFile(const std::string& path, std::string& passphrase, app::Report& failure);

// The passphrase asked at the terminal without echo (platform/terminal),
// twice when `confirm` (a new key). False with the failure when there is no
// terminal, the line is empty or the two differ.
bool askPassphrase(const std::string& keyPath, bool confirm, std::string& passphrase, app::Report& failure);

// The private key from a PEM file, plain or encrypted with a passphrase
// (OpenSSL's PEM encryption). An encrypted key takes its passphrase from
// `passphraseFile` when one is given, else from the terminal; a plain key
// asks for none. False with the failure (the key is then null). The caller
// frees the key.
bool readPrivateKey(const std::string& path, const std::string& passphraseFile, EVP_PKEY*& key,
                    app::Report& failure);

// The 200-character Base64 key text of an SSH RSA public-key blob with a
// one-byte exponent and a 128-byte modulus; empty when the key does not fit
// that form.
std::string publicKeyText(EVP_PKEY* key);

// Encrypts a plain version file into 128-byte blocks: each block takes the
// next 127 plain bytes (the last piece zero-padded) as a little-endian number
// with a zero top byte, applies the raw private-key operation and is written
// little-endian. False with the failure when OpenSSL fails.
bool encryptVersionFile(EVP_PKEY* key, std::string_view plain, std::string& out, app::Report& failure);

}  // namespace tools
