/*
 * Derives names and paths from the edition and the endowment alone, without touching the disk.
 */
#include "formats/installation.h"

namespace formats {

std::string Installation::forName() const { return edition + "." + endowment; }

std::string Installation::markFileName() const {
  static const char kHex[] = "0123456789abcdef";
  std::string name = "update_mark";
  for (const std::string* part : {&edition, &endowment}) {
    name += '.';
    if (part->empty()) name += "%00";  // never a name that ends in the dot
    for (const char c : *part) {
      // A plain char may be negative, and its shifted value would then index before kHex.
      const auto byte = static_cast<unsigned char>(c);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        name += c;
      } else if (c == '-' || c == '_') {
        name += c;
      } else {
        // A dot inside a part becomes "%2e", so edition "a.b" with endowment "c" cannot give the
        // same name as "a" with "b.c".
        name += '%';
        name += kHex[byte >> 4];
        name += kHex[byte & 15];
      }
    }
  }
  return name;
}

bool Installation::versionPath(std::string_view format, std::string& path) const {
  path.clear();
  std::size_t used = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // The loop walks `format` alone, so a "%s" inside an inserted value is not replaced.
    if (format.substr(i, 2) == "%s" && used < 2) {
      path += used++ == 0 ? edition : endowment;
      ++i;
    } else {
      path += format[i];
    }
  }
  if (used == 2 && !path.empty() && path[0] == '/') return true;
  path.clear();
  return false;
}

bool fitsRecord(std::string_view forName) {
  return !forName.empty() && forName.find_first_of(" \r\n=") == std::string_view::npos;
}

}  // namespace formats
