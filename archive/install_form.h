// The installed form of a game file under a release's patterns: which files
// lie on disk as they are (plain) and which get their executable bit. The
// release builder digests every file in this form and the updater installs
// it in the same form; both ask installedFormOf.
//
// A pattern is a glob over the file's relative path with "/" between
// directories:
//   "*"  any run of characters (none included) within one path component;
//   "?"  one character (one byte) within one path component;
//   any other character stands for itself, with its case (a Linux game's
//   names differ by case; only the name rule for ".exe" and ".dll" ignores
//   it).
// A pattern without "/" is matched against the file's name (its last
// component, so "*.sh" takes every shell script of the tree); one with "/"
// against the whole path, component by component ("bin/*" takes the files
// directly inside the top directory bin, not those of bin/sub). There is no
// escape, no class and no "**".
//
// A pattern list is the patterns joined by ";"; a pattern is not empty,
// holds no ";", no control character, starts and ends with no "/" and has no
// empty component.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace archive {

struct InstallPatterns {
  std::vector<std::string> plain;       // installed as they are, besides the name rule
  std::vector<std::string> executable;  // given the executable bit (no effect on Windows)
  bool empty() const { return plain.empty() && executable.empty(); }
  bool operator==(const InstallPatterns& other) const {
    return plain == other.plain && executable == other.executable;
  }
};

struct FileForm {
  bool plain = false;
  bool executable = false;
};

// Whether the path (relative, "/"-separated) matches the pattern.
bool matchesPattern(std::string_view pattern, std::string_view path);

// Reads a ";"-separated pattern list into `patterns` (an empty text is an
// empty list); false, with `patterns` empty, when a pattern is unfit.
bool readPatternList(std::string_view text, std::vector<std::string>& patterns);

// The patterns joined by ";".
std::string patternListText(const std::vector<std::string>& patterns);

// The form of the file `path`: plain when its name keeps it plain
// (keepsPlainForm) or a plain pattern matches; executable when an executable
// pattern matches.
FileForm installedFormOf(const InstallPatterns& patterns, const std::string& path);

// Turns the plain content of the file `path` into its installed form under
// the patterns, in place.
void toInstalledForm(const InstallPatterns& patterns, const std::string& path, unsigned char* data,
                     std::size_t size);

}  // namespace archive
