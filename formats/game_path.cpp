#include "formats/game_path.h"

#include <string_view>

#include "platform/file_names.h"

namespace formats {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A component the updater refuses to write: empty, a device name, a trailing
// dot or blank, a control character or a ':' (platform/file_names.h). The
// other characters Windows cannot hold are left to the system to refuse.
bool isSafeComponent(std::string_view component) {
  const platform::NameFaults faults = platform::componentNameFaults(component);
  return !faults.empty && !faults.deviceName && !faults.trailingDotOrBlank && !faults.controlCharacter &&
         !faults.colon;
}

}  // namespace

bool isGamePathInside(const std::string& path) {
  if (path.empty() || isSeparator(path[0])) return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool isSafeGamePath(const std::string& path) {
  if (!isGamePathInside(path)) return false;
  std::size_t start = 0;
  for (std::size_t end = 0; end <= path.size(); ++end) {
    if (end < path.size() && !isSeparator(path[end])) continue;
    if (!isSafeComponent(std::string_view(path).substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace formats
