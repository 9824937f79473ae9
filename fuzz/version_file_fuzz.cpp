// A decrypted version text as a hostile server could make it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/packets_on_disk.h"

using namespace engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Game files are looked up below a directory that does not exist, so no
  // input makes the run read the machine's files.
  parseVersionText(text.c_str(), "/nonexistent-updater-fuzz/");
  return 0;
}
