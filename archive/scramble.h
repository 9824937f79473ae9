// The scrambler: a keystream XOR keyed by a text. Packet archives are stored
// scrambled with their file name as key, and every game file other than an
// executable or a library lies on disk scrambled with its relative path as
// key (its installed form).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace archive {

// The generator seed of a key: djb2 over the key with "A"-"Z" lowercased and
// "\" read as "/", each byte taken as a signed 8-bit value.
std::uint32_t scrambleSeed(const std::string& key);

// XORs the buffer in place with the key's keystream; applying it twice
// restores the buffer. The key does not depend on case or kind of separator.
void scrambleBuffer(const std::string& key, unsigned char* buffer, std::size_t length);

// The keystream of one key applied piece by piece, for content too large to
// hold at once: pieces applied in order give what scrambleBuffer gives the
// whole. Every piece but the last must be a multiple of 4 bytes long.
class Scrambler {
 public:
  explicit Scrambler(const std::string& key);
  ~Scrambler();
  Scrambler(const Scrambler&) = delete;
  Scrambler& operator=(const Scrambler&) = delete;
  void apply(unsigned char* buffer, std::size_t length);

 private:
  std::uint32_t state_[5];
};

// True when a file with this relative path is installed as it is: its text
// from the last "." is ".exe" or ".dll", ignoring case.
bool keepsPlainForm(const std::string& path);

// Turns the plain content of the file `path` into its installed form, in place.
void toInstalledForm(const std::string& path, unsigned char* data, std::size_t size);

}  // namespace archive
