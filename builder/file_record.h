// One game file of a release, as the hash lists and the packets know it.
#pragma once
#include <cstdint>
#include <string>

namespace builder {

struct FileRecord {
  std::string digest;  // SHA-256 of the installed form, hex text
  std::string name;    // relative path, "/" between directories
  bool changed = false;
  std::uint64_t size = 0;  // bytes, when the record was made
};

}  // namespace builder
