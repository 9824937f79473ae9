// The public key text and the decryption of signed version files: the test
// key, key texts whose length fields lie, blocks made by the openssl oracle
// with the private test key, and input that does not come from the key owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crypto/signed_data.h"
#include "support/crypto_openssl.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const char* const kTestKey = UPDATER_TEST_PUBLIC_KEY;

// Made by the encryption tool from the text below with the private test key.
const char* const kSignedSampleHex =
    "1cdb908f2bbb8ee7d9bd74d18869fe5bd9f0a162376a0a3f1983fceb3087d71f"
    "b012ebda2bdec8f57f82f423b20e164b379412b75d182f5e99eb411d3b3569a9"
    "726e0ab34f6f70205a897063e84ce18c3df2c124a98cd765ac4605679081e1f5"
    "a9414770bceacc2463dc2657d39774b5312232fb568d0e88960c3c0f2a087332"
    "b6386223e81631fa5853cdf7def363ca859a6d3c16ff50f89644eb7fa2f8b4fd"
    "8d5769822573f69db75cdb768ddbeb0943a030cf33ddc2bcd3700d4f6572de6b"
    "d71d0b0e24b1335928c7e1b2571aa07de25a310b3f3e3f0d4aa820d2c3aa9d98"
    "a0e5b0ddd8706d234381987bab7b7c12316947dd87bd8e7df442bd6a864c5dc0";
const char* const kSignedSamplePlain =
    "MagicVersionFile\r\nSigned with the test key; this text spans two blocks so that the second block "
    "starts at byte 127 of the plain text.\r\n"
    "01234567890123456789012345678901234567890123456789012345678901234567890123456789";

// Takes two digits at a time; the bound i + 1 drops an odd last digit. std::stoi throws when a
// pair does not start with a hex digit, which would fail the test that uses it.
Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Packs up to three bytes into 24 bits and emits four groups of six, with '=' where a byte is
// absent. The single byte 'M' (0x4D) gives the groups 19 and 16, hence "TQ==".
std::string base64(const Bytes& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = std::uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= std::uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    text += alphabet[(v >> 18) & 63];
    text += alphabet[(v >> 12) & 63];
    text += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  return text;
}

// Uses the decoder under test, which Base64QuadTest checks on its own. A refused group returns 0
// and adds nothing; a tail shorter than four characters is not read.
Bytes unbase64(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
    std::uint8_t out[3];
    const int n = crypto::decodeBase64Quad(text.data() + i, out);
    bytes.insert(bytes.end(), out, out + n);
  }
  return bytes;
}

// Writes a four-byte big-endian length and then the content. The length is a separate argument and
// is not checked against the content, which is what lets the tests build fields that lie.
void appendField(Bytes& blob, std::uint32_t length, const Bytes& content) {
  for (int shift = 24; shift >= 0; shift -= 8) blob.push_back(std::uint8_t(length >> shift));
  blob.insert(blob.end(), content.begin(), content.end());
}

// The exponent and modulus bytes of the test key.
struct KeyParts {
  Bytes exponent, modulus;
};

KeyParts testKeyParts() {
  const Bytes blob = unbase64(kTestKey);
  KeyParts parts;
  // The blob starts with a 4-byte length and the 7-byte name, then 4 bytes of exponent length,
  // which puts the single exponent byte at 15. The modulus length takes 16 to 19, so the modulus
  // runs from 20 to the end.
  parts.exponent.assign(blob.begin() + 15, blob.begin() + 16);
  parts.modulus.assign(blob.begin() + 20, blob.end());
  return parts;
}

// Builds a key text with freely chosen length fields while the contents stay whole. With a 1-byte
// exponent and a 128-byte modulus the blob has 148 bytes, or 50 base64 groups: 200 characters.
std::string keyText(std::uint32_t nameLength, std::uint32_t exponentLength, const Bytes& exponent,
                    std::uint32_t modulusLength, const Bytes& modulus) {
  Bytes blob;
  appendField(blob, nameLength, {'s', 's', 'h', '-', 'r', 's', 'a'});
  appendField(blob, exponentLength, exponent);
  appendField(blob, modulusLength, modulus);
  return base64(blob);
}

// Turns a null result into visible text, so a failed decryption shows up as a mismatch and not as
// a crash. The string ends at the first zero byte of the buffer.
std::string plainOf(const std::unique_ptr<char[]>& buffer) {
  return buffer ? std::string(buffer.get()) : "<none>";
}

TEST(Base64QuadTest, GroupsAndPadding) {
  const struct {
    const char* quad;
    int count;
    Bytes bytes;
  } cases[] = {
      {"TWFu", 3, {'M', 'a', 'n'}},
      {"TWE=", 2, {'M', 'a'}},
      {"TQ==", 1, {'M'}},
      {"+/+/", 3, {0xFB, 0xFF, 0xBF}},
      {"TQ=a", 0, {}},
      {"=QAA", 0, {}},
      {"T=AA", 0, {}},
      {"TW*u", 0, {}},
      {"TWF\n", 0, {}},
  };
  for (const auto& c : cases) {
    std::uint8_t out[3] = {};
    // A count of 0 means the group was refused: padding anywhere but at the end, or a character
    // outside the alphabet. ASSERT comes first because the count sets the range compared next.
    ASSERT_EQ(crypto::decodeBase64Quad(c.quad, out), c.count) << c.quad;
    EXPECT_EQ(Bytes(out, out + c.count), c.bytes) << c.quad;
  }
}

TEST(PublicKeyTest, TestKeyLoads) {
  crypto::PublicKey key{kTestKey};
  ASSERT_EQ(crypto::loadPublicKey(key), 0);
  EXPECT_EQ(key.exponentDigits, 1);
  EXPECT_EQ(key.exponent[0], 17u);
  // The digits are 32 bits wide with the least significant first, so 32 of them hold 1024 bits.
  // The check below on the top bit of digit 31 shows that the modulus uses the full width.
  EXPECT_EQ(key.modulusDigits, 32);
  EXPECT_NE(key.modulus[31] & 0x80000000u, 0u);
}

TEST(PublicKeyTest, LyingLengthFieldsAreRefused) {
  const KeyParts parts = testKeyParts();
  // Each row falsifies one field, and the result names it: 1 for the name, 2 for the exponent, 3
  // for the modulus. The huge values are chosen to wrap: 15 + 0xFFFFFFF8 is 7 in 32 bits, and 20 +
  // 0xFFFFFFEC is 0.
  const struct {
    std::uint32_t name, exponent, modulus;
    int result;
  } cases[] = {
      {200, 1, 128, 1},
      {0xFFFFFFFCu, 1, 128, 1},  // would wrap round to 0 in 32 bits
      {0x80000000u, 1, 128, 1},
      {7, 160, 128, 2},
      {7, 0xFFFFFFF8u, 128, 2},
      {7, 0, 128, 2},
      {7, 1, 129, 3},
      {7, 1, 0xFFFFFFECu, 3},
      {7, 1, 0, 3},
  };
  for (const auto& c : cases) {
    crypto::PublicKey key{keyText(c.name, c.exponent, parts.exponent, c.modulus, parts.modulus)};
    // The text keeps the length of a good key, so the refusal must come from the length fields.
    ASSERT_EQ(key.text.size(), 200u);
    EXPECT_EQ(crypto::loadPublicKey(key), c.result) << c.name << " " << c.exponent << " " << c.modulus;
    EXPECT_EQ(key.modulusDigits, 0);
    std::u16string status;
    // A full, non-empty block, so that only the key can be the reason for the refusal. The key
    // that failed to load is passed on as it is, and decryption must notice.
    const std::uint8_t data[128] = {1};
    EXPECT_EQ(crypto::decryptSignedData(sizeof data, data, key, status), nullptr);
    EXPECT_EQ(status, u"bad key to decrypt data");
  }
}

TEST(PublicKeyTest, ShortOrGarbledTextIsRefused) {
  for (std::string text :
       {std::string(), std::string(kTestKey).substr(0, 60), std::string(200, '!'), std::string(200, '=')}) {
    crypto::PublicKey key{text};
    EXPECT_NE(crypto::loadPublicKey(key), 0) << text;
  }
}

// The SSH format puts a zero byte before a positive number whose top bit is set, so a standard key
// has a 129-byte modulus. The blob then has 149 bytes, which still encode to 200 characters.
TEST(PublicKeyTest, ModulusWithLeadingZeroByteIsTheSameKey) {
  const KeyParts parts = testKeyParts();
  Bytes padded = {0};
  padded.insert(padded.end(), parts.modulus.begin(), parts.modulus.end());
  crypto::PublicKey standard{keyText(7, 1, parts.exponent, 129, padded)};
  ASSERT_EQ(standard.text.size(), 200u);
  ASSERT_EQ(crypto::loadPublicKey(standard), 0);
  EXPECT_EQ(standard.modulusDigits, 32);

  const Bytes signedSample = fromHex(kSignedSampleHex);
  std::u16string status;
  EXPECT_EQ(plainOf(crypto::decryptSignedData(signedSample.size(), signedSample.data(), standard, status)),
            kSignedSamplePlain);

  // A modulus wider than the key's 32 digits is not a usable key.
  padded[0] = 1;
  // With a leading byte of 1 the modulus has 1025 bits and would need a 33rd digit.
  crypto::PublicKey wide{keyText(7, 1, parts.exponent, 129, padded)};
  EXPECT_EQ(crypto::loadPublicKey(wide), 3);
}

TEST(SignedDataTest, SignedSampleDecrypts) {
  crypto::PublicKey key{kTestKey};
  const Bytes signedSample = fromHex(kSignedSampleHex);
  ASSERT_EQ(signedSample.size(), 256u);
  std::u16string status;
  const std::unique_ptr<char[]> plain =
      crypto::decryptSignedData(signedSample.size(), signedSample.data(), key, status);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::string(plain.get()), kSignedSamplePlain);
  EXPECT_EQ(plain[254], 0);  // 127 bytes per block, then the terminating zero
  EXPECT_TRUE(status.empty());
}

TEST(SignedDataTest, OtherKeyGivesNoise) {
  KeyParts parts = testKeyParts();
  // One flipped bit leaves a key that still loads. Decryption cannot tell that it is the wrong one
  // and returns a buffer, so only the missing "MagicVersionFile" at the start gives it away.
  parts.modulus[100] ^= 0x10;
  crypto::PublicKey other{keyText(7, 1, parts.exponent, 128, parts.modulus)};
  const Bytes signedSample = fromHex(kSignedSampleHex);
  std::u16string status;
  const std::unique_ptr<char[]> plain =
      crypto::decryptSignedData(signedSample.size(), signedSample.data(), other, status);
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(std::string(plain.get(), 16), "MagicVersionFile");
  EXPECT_EQ(plain[254], 0);
}

TEST(SignedDataTest, NoDataAndForeignData) {
  crypto::PublicKey key{kTestKey};
  std::u16string status;
  const std::uint8_t byte = 1;
  EXPECT_EQ(crypto::decryptSignedData(0, &byte, key, status), nullptr);
  EXPECT_EQ(status, u"no data to decrypt");
  // Cleared so that the second message cannot be left over from the first call.
  status.clear();
  EXPECT_EQ(crypto::decryptSignedData(5, nullptr, key, status), nullptr);
  EXPECT_EQ(status, u"no data to decrypt");

  // Random input of awkward lengths decrypts to noise inside its buffer.
  std::mt19937 random(3);
  for (std::size_t size : {1u, 127u, 128u, 129u, 300u, 1000u}) {
    Bytes noise(size);
    for (auto& b : noise) b = std::uint8_t(random());
    const std::unique_ptr<char[]> plain = crypto::decryptSignedData(size, noise.data(), key, status);
    ASSERT_NE(plain, nullptr);
    // Rounds up to whole blocks: 129 bytes are 2 blocks and 1000 bytes are 8. Each yields 127
    // bytes, so the closing zero stands at index blocks * 127.
    const std::size_t blocks = (size + 127) / 128;
    EXPECT_EQ(plain[blocks * 127], 0);
  }
}

TEST(SignedDataTest, PartialLastBlockIsExtendedWithHighZeros) {
  // Block 2 holds just the number 2: its plain block is 2^17 = 0x020000.
  crypto::PublicKey key{kTestKey};
  const Bytes signedSample = fromHex(kSignedSampleHex);
  Bytes data(signedSample.begin(), signedSample.begin() + 128);
  data.push_back(2);
  data.push_back(0);
  std::u16string status;
  const std::unique_ptr<char[]> plain = crypto::decryptSignedData(data.size(), data.data(), key, status);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::string(plain.get(), 127), std::string(kSignedSamplePlain).substr(0, 127));
  // Block 2 starts at byte 127 of the plain text. 131072 is far below the modulus, so nothing is
  // reduced, and its little-endian bytes are 00 00 02 00.
  EXPECT_EQ(Bytes(plain.get() + 127, plain.get() + 131), (Bytes{0x00, 0x00, 0x02, 0x00}));
  EXPECT_EQ(plain[254], 0);
}

// Blocks made by "openssl pkeyutl" with the private test key and no padding,
// that is the raw private-key operation: the plain pieces are little-endian
// numbers, openssl works big-endian.
class OpensslBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::opensslAvailable()) GTEST_SKIP() << "openssl cannot be run here";
  }

  // Each block carries 127 bytes and keeps its highest byte zero. The number is therefore smaller
  // than the modulus, whose top bit is set, as the raw operation requires. A short last piece is
  // filled up with zeros.
  Bytes encrypt(const std::string& plain) {
    Bytes out;
    for (std::size_t at = 0; at < plain.size(); at += 127) {
      Bytes little(128, 0);
      const std::size_t take = std::min<std::size_t>(127, plain.size() - at);
      std::copy(plain.begin() + std::ptrdiff_t(at), plain.begin() + std::ptrdiff_t(at + take),
                little.begin());
      testing_support::writeFileBytes("m.bin", std::string(little.rbegin(), little.rend()));
      std::string ignored;
      // EXPECT and not ASSERT, because googletest's fatal checks can only be used in functions
      // that return void.
      EXPECT_TRUE(
          testing_support::runOpenssl(std::string("pkeyutl -decrypt -inkey ") + UPDATER_TEST_FIXTURES +
                                          "/test_key_private.pem -pkeyopt rsa_padding_mode:none -in m.bin "
                                          "-out c.bin",
                                      ignored));
      const std::string big = testing_support::readFileBytes("c.bin");
      EXPECT_EQ(big.size(), 128u);
      out.insert(out.end(), big.rbegin(), big.rend());
    }
    return out;
  }

  testing_support::ScopedTempCwd cwd_;
};

TEST_F(OpensslBlocksTest, OneTwoAndPartialBlocks) {
  std::string text;
  for (int i = 0; text.size() < 400; ++i) text += "line " + std::to_string(i) + "\r\n";
  // One full block, two full blocks, three with 46 bytes in the last, and a single short one. The
  // zeros that fill a short block end the string, so the comparison below sees just the plain
  // text.
  for (std::size_t size : {std::size_t(127), std::size_t(254), std::size_t(300), std::size_t(5)}) {
    const std::string plain = text.substr(0, size);
    const Bytes data = encrypt(plain);
    crypto::PublicKey key{kTestKey};
    std::u16string status;
    const std::unique_ptr<char[]> decrypted =
        crypto::decryptSignedData(data.size(), data.data(), key, status);
    ASSERT_NE(decrypted, nullptr);
    EXPECT_EQ(std::string(decrypted.get()), plain) << size;
  }
}

// The publisher tools: a new key pair, and version files encrypted with it
// that decrypt with its key text only.
TEST(PublisherToolsTest, KeygenAndEncryptRoundTrip) {
  const std::string keygen = UPDATER_KEYGEN_TOOL;
  const std::string encrypt = UPDATER_ENCRYPT_TOOL;
  if (keygen.empty() || encrypt.empty()) GTEST_SKIP() << "the publisher tools are not built here";
  testing_support::ScopedTempCwd cwd;
  ASSERT_EQ(std::system((keygen + " new_key.pem > new_key.txt").c_str()), 0);
  std::string keyText = testing_support::readFileBytes("new_key.txt");
  while (!keyText.empty() && (keyText.back() == '\n' || keyText.back() == '\r')) keyText.pop_back();
  // Any line end printed after the key has been stripped by now, so the length checked is that of
  // the bare key text.
  ASSERT_EQ(keyText.size(), 200u);

  std::string text = "MagicVersionFile\r\n";
  while (text.size() < 300) text += "a line of the version file\r\n";
  testing_support::writeFileBytes("plain.txt", text);
  ASSERT_EQ(std::system((encrypt + " new_key.pem plain.txt signed.bin").c_str()), 0);
  const std::string signedText = testing_support::readFileBytes("signed.bin");
  // One 128-byte block for each 127 bytes begun: the text grows to 18 + 11 * 28 = 326 bytes, which
  // makes 3 blocks or 384 bytes.
  ASSERT_EQ(signedText.size(), 128u * ((text.size() + 126) / 127));
  const Bytes data(signedText.begin(), signedText.end());

  crypto::PublicKey key{keyText};
  std::u16string status;
  EXPECT_EQ(plainOf(crypto::decryptSignedData(data.size(), data.data(), key, status)), text);
  crypto::PublicKey testKey{kTestKey};
  EXPECT_NE(plainOf(crypto::decryptSignedData(data.size(), data.data(), testKey, status)), text);
}

}  // namespace
