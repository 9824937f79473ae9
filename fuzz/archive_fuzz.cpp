// A descrambled packet archive: plain size, bzip2 stream, directory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/archive_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  formats::plainArchiveSizeLimit = 64u << 20;  // larger sizes count as failed allocations
  std::u16string errorText;
  formats::PlainArchive archive;
  formats::readArchive(data, size, errorText, archive);
  return 0;
}
