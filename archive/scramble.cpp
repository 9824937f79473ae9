/*
 * Turns a text key into a seed, runs a generator from it and XORs the output over a buffer.
 * scrambleBuffer does this in one call, while Scrambler keeps the five state words between calls;
 * both share applyKeystream. Content scrambled earlier can be restored only while seed, constants,
 * warm-up and byte order stay as they are.
 */
#include "archive/scramble.h"

namespace archive {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Marsaglia's multiply-with-carry "Mother-of-All" generator.
class MotherGenerator {
 public:
  // Continues from a saved state (see save).
  explicit MotherGenerator(const std::uint32_t (&state)[5]) {
    for (int i = 0; i < 5; ++i) x_[i] = state[i];
  }
  void save(std::uint32_t (&state)[5]) const {
    for (int i = 0; i < 5; ++i) state[i] = x_[i];
  }

  explicit MotherGenerator(std::uint32_t seed) {
    std::uint32_t s = seed;
    for (std::uint32_t& word : x_) {
      s = s * 29943829u - 1u;
      word = s;
    }
    // These discarded draws belong to the keystream: another count would shift all of it.
    for (int i = 0; i < 19; ++i) draw();
  }

  std::uint32_t draw() {
    // The sum cannot overflow: the factors add up to 2111119494, so with the carry it stays below
    // 2^64. The high half becomes the next carry.
    const std::uint64_t sum =
        2111111111ull * x_[3] + 1492ull * x_[2] + 1776ull * x_[1] + 5115ull * x_[0] + x_[4];
    x_[3] = x_[2];
    x_[2] = x_[1];
    x_[1] = x_[0];
    x_[4] = static_cast<std::uint32_t>(sum >> 32);
    x_[0] = static_cast<std::uint32_t>(sum);
    return x_[0];
  }

 private:
  std::uint32_t x_[5];
};

}  // namespace

std::uint32_t scrambleSeed(const std::string& key) {
  std::uint32_t h = 5381;
  for (char c : key) {
    c = lowerAscii(c);
    if (c == '\\') c = '/';
    // Keeps the seed the same where plain char is unsigned: byte 0xE9 counts as -23 everywhere.
    const auto value = static_cast<std::int32_t>(static_cast<signed char>(c));
    h = h * 33u + static_cast<std::uint32_t>(value);
  }
  return h;
}

namespace {

void applyKeystream(MotherGenerator& generator, unsigned char* buffer, std::size_t length) {
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    const std::uint32_t r = generator.draw();
    // Shifts take the low byte first, whatever the machine's byte order.
    buffer[i] ^= static_cast<unsigned char>(r);
    buffer[i + 1] ^= static_cast<unsigned char>(r >> 8);
    buffer[i + 2] ^= static_cast<unsigned char>(r >> 16);
    buffer[i + 3] ^= static_cast<unsigned char>(r >> 24);
  }
  if (i < length) {
    // The tail uses up a whole word: 5 bytes cost two draws, and the unused 3 bytes are lost to a
    // following piece.
    std::uint32_t r = generator.draw();
    for (; i < length; ++i, r >>= 8) buffer[i] ^= static_cast<unsigned char>(r);
  }
}

}  // namespace

void scrambleBuffer(const std::string& key, unsigned char* buffer, std::size_t length) {
  if (buffer == nullptr) return;
  MotherGenerator generator(scrambleSeed(key));
  applyKeystream(generator, buffer, length);
}

Scrambler::Scrambler(const std::string& key) { MotherGenerator(scrambleSeed(key)).save(state_); }

Scrambler::~Scrambler() = default;

void Scrambler::apply(unsigned char* buffer, std::size_t length) {
  // A null buffer leaves the state where it was, so the keystream does not advance.
  if (buffer == nullptr) return;
  MotherGenerator generator(state_);
  applyKeystream(generator, buffer, length);
  generator.save(state_);
}

bool keepsPlainForm(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  // The dot must be fourth from the end: "a.exe" passes with 5 - 1 = 4, "a.exe.bak" goes on to
  // fail as ".bak".
  if (dot == std::string::npos || path.size() - dot != 4) return false;
  std::string extension = path.substr(dot);
  for (char& c : extension) c = lowerAscii(c);
  return extension == ".exe" || extension == ".dll";
}

void toInstalledForm(const std::string& path, unsigned char* data, std::size_t size) {
  if (!keepsPlainForm(path)) scrambleBuffer(path, data, size);
}

}  // namespace archive
