// File names as Windows sees them: which names it cannot hold, and when two
// names are one file there. Portable: the publisher checks a release made on
// any system by these rules, and the updater refuses by them what it will not
// install.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// What is wrong with one component of a path (bytes, meant as UTF-8) for
// Windows; several may hold at once.
struct NameFaults {
  bool empty = false;
  // CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM and LPT with a digit 0 to 9 or
  // a superscript 1, 2 or 3: in any case, whatever follows the first dot,
  // and with blanks before that dot. Windows opens the device instead.
  bool deviceName = false;
  // Windows drops a trailing dot or blank, so the name is another file's.
  bool trailingDotOrBlank = false;
  // Bytes 0x01 to 0x1F and 0x7F.
  bool controlCharacter = false;
  // ':' opens an alternate data stream of the name before it.
  bool colon = false;
  // < > " | ? * and the backslash, which Windows reads as a separator.
  bool windowsCharacter = false;
  // Not UTF-8 (stray or missing continuation bytes, overlong forms,
  // surrogates, beyond U+10FFFF): it has no UTF-16 name on Windows.
  bool invalidUtf8 = false;
};

// The faults of one component, which holds no '/'. REQUIRES: any thread.
NameFaults componentNameFaults(std::string_view component);

// True when the bytes are UTF-8 as a UTF-16 name can hold it.
bool isValidUtf8(std::string_view text);

// The name with every letter of the Basic Multilingual Plane in its simple
// upper case (Unicode's one-to-one mappings), as Windows compares names: two
// names with the same key are one file there. Bytes that are not UTF-8 stay
// as they are. REQUIRES: any thread.
std::string windowsCaseKey(std::string_view name);

}  // namespace platform
