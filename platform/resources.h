// String tables of the program's resources, one per language.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One language's strings, numbered from 0, as compiled into a program on a
// system without a resource section (POSIX).
struct StringTableResource {
  std::uint16_t languageId;
  const char16_t* const* strings;
  std::size_t count;
};

// Makes the tables known to loadStringTable. The tables must outlive every
// lookup (they are static data). Windows reads the program's own resource
// section instead and ignores this.
void registerStringTables(const StringTableResource* tables, std::size_t count);

// Fills `strings` with the 16 strings of string block `block` (ids
// (block - 1) * 16 to block * 16 - 1) of the table in exactly the given
// language; a string missing from the block is empty. False, with `strings`
// untouched, when there is no such table.
bool loadStringTable(std::uint16_t languageId, unsigned block, std::vector<std::u16string>& strings);

}  // namespace platform
