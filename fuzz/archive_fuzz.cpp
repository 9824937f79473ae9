// A descrambled packet archive: plain size, bzip2 stream, directory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "builder/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  builder::plainArchiveSizeLimit = 64u << 20;  // larger sizes count as failed allocations
  std::u16string errorText;
  builder::PlainArchive archive;
  builder::readArchive(data, size, errorText, archive);
  return 0;
}
