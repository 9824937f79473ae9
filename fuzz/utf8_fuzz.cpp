// UTF-8 text from a child's pipe or a file, decoded to wide text. Checks: the
// wide text is never longer than the bytes, text of plain ASCII passes as it
// is, and the wide result encoded back to UTF-8 decodes to itself without a
// replacement.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/unicode.h"
#include "wm3/utf8.h"

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // ends at its first 0 byte
  const std::size_t length = text.find('\0') == std::string::npos ? size : text.find('\0');
  std::u16string wide;
  const bool clean = Wm3::toWideUtf8(text.c_str(), wide);
  check(wide.size() <= length);

  bool ascii = true;
  for (std::size_t i = 0; i < length; ++i) ascii = ascii && data[i] < 0x80;
  if (ascii) {
    check(clean && wide.size() == length);
    for (std::size_t i = 0; i < length; ++i) check(wide[i] == data[i]);
  }

  for (char16_t c : wide) check(c < 0xD800 || c > 0xDFFF);
  // Overlong forms are decoded like any other sequence, so "\xC0\x80" gives a
  // U+0000 that the re-encoded text would end at.
  if (wide.find(u'\0') != std::u16string::npos) return 0;
  std::u16string again;
  check(Wm3::toWideUtf8(platform::utf16ToUtf8(wide).c_str(), again));
  check(again == wide);
  return 0;
}
