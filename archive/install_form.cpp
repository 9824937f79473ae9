/*
 * Decides by name rule and glob patterns whether a game file stays plain or gets scrambled, and
 * whether it is executable. readPatternList splits and vets a list's text; installedFormOf then
 * tries the patterns through matchesPattern, and toInstalledForm scrambles whatever does not come
 * out plain. matchesPattern does not vet its pattern itself. Nothing is kept between calls.
 */
#include "archive/install_form.h"

#include "archive/scramble.h"

namespace archive {

namespace {

// One component against one component of a pattern: "*" backtracks to the
// last star only, which is enough when nothing but "*" and "?" is special.
bool matchesComponent(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star takes no character at first; each later mismatch lets it take one more. "*ab" on
      // "aab": "a" matches, "b" fails on the second "a", so p returns to 1 and n to 1, and "ab"
      // then matches.
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool fitPattern(std::string_view pattern) {
  if (pattern.empty() || pattern.front() == '/' || pattern.back() == '/' ||
      pattern.find("//") != std::string_view::npos) {
    return false;
  }
  for (char c : pattern) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the test below
    // 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == ';') return false;
  }
  return true;
}

}  // namespace

bool matchesPattern(std::string_view pattern, std::string_view path) {
  if (pattern.find('/') == std::string_view::npos) {
    const std::size_t slash = path.rfind('/');
    return matchesComponent(pattern, slash == std::string_view::npos ? path : path.substr(slash + 1));
  }
  for (;;) {
    const std::size_t patternEnd = pattern.find('/');
    const std::size_t pathEnd = path.find('/');
    if ((patternEnd == std::string_view::npos) != (pathEnd == std::string_view::npos)) return false;
    if (!matchesComponent(pattern.substr(0, patternEnd), path.substr(0, pathEnd))) return false;
    if (patternEnd == std::string_view::npos) return true;
    pattern.remove_prefix(patternEnd + 1);
    path.remove_prefix(pathEnd + 1);
  }
}

bool readPatternList(std::string_view text, std::vector<std::string>& patterns) {
  patterns.clear();
  if (text.empty()) return true;
  for (;;) {
    const std::size_t end = text.find(';');
    // A trailing ";" leaves an empty last pattern, so "a;" is refused as a whole.
    const std::string_view pattern = text.substr(0, end);
    if (!fitPattern(pattern)) {
      patterns.clear();
      return false;
    }
    patterns.emplace_back(pattern);
    if (end == std::string_view::npos) return true;
    text.remove_prefix(end + 1);
  }
}

std::string patternListText(const std::vector<std::string>& patterns) {
  std::string text;
  for (const std::string& pattern : patterns) {
    if (!text.empty()) text += ';';
    text += pattern;
  }
  return text;
}

FileForm installedFormOf(const InstallPatterns& patterns, const std::string& path) {
  FileForm form;
  form.plain = keepsPlainForm(path);
  // Patterns can only add plain files; none can make an ".exe" scrambled.
  for (std::size_t i = 0; !form.plain && i < patterns.plain.size(); ++i) {
    form.plain = matchesPattern(patterns.plain[i], path);
  }
  for (std::size_t i = 0; !form.executable && i < patterns.executable.size(); ++i) {
    form.executable = matchesPattern(patterns.executable[i], path);
  }
  return form;
}

void toInstalledForm(const InstallPatterns& patterns, const std::string& path, unsigned char* data,
                     std::size_t size) {
  // The key ignores case and kind of separator, but pattern matching does not, so pass the path
  // spelled as the patterns expect.
  if (!installedFormOf(patterns, path).plain) scrambleBuffer(path, data, size);
}

}  // namespace archive
