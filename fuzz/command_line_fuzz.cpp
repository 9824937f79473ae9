// An option text as a host program passes it to the check.
#include <cstddef>
#include <cstdint>
#include <string>

#include "wm3/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Wm3::CommandLine parser(text.c_str());
  std::string value;
  parser.getFilename(value);
  parser.getValue("language", value);
  parser.hasFlag("check");
  parser.getValue("edition", value);
  return 0;
}
