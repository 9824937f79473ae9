/*
 * Serves string blocks from tables held in memory. Only the pointer and the count are kept, so a
 * later registration replaces the earlier one instead of adding to it.
 */
#include "platform/resources.h"

namespace platform {

namespace {
// Constant-initialised, so registration from another object's static
// initialiser finds them ready.
const StringTableResource* registeredTables = nullptr;
std::size_t registeredCount = 0;
constexpr std::size_t kBlockSize = 16;
}  // namespace

void registerStringTables(const StringTableResource* tables, std::size_t count) {
  registeredTables = tables;
  registeredCount = count;
}

bool loadStringTable(std::uint16_t languageId, unsigned block, std::vector<std::u16string>& strings) {
  if (block == 0) return false;
  for (std::size_t t = 0; t < registeredCount; ++t) {
    const StringTableResource& table = registeredTables[t];
    if (table.languageId != languageId) continue;
    // Block 3 starts at string 32; from a table of 40 strings it fills entries 0 to 7 and leaves
    // the other eight empty.
    const std::size_t first = (block - 1) * kBlockSize;
    if (first >= table.count) return false;
    strings.assign(kBlockSize, std::u16string());
    for (std::size_t i = 0; i < kBlockSize && first + i < table.count; ++i) {
      if (table.strings[first + i] != nullptr) strings[i] = table.strings[first + i];
    }
    return true;
  }
  return false;
}

}  // namespace platform
