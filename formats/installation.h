// The identity of an installation: the edition and the endowment the player's
// options name. The publisher's side and the player's derive the same three
// things from it: the `for` of the binding record (formats/version_binding.h),
// the file that holds the high-water mark, and the server path of the newest
// version file.
#pragma once
#include <string>
#include <string_view>

namespace formats {

struct Installation {
  std::string edition;
  std::string endowment;

  // "<edition>.<endowment>": the `for` of the binding record.
  std::string forName() const;

  // The file in the game directory that holds the high-water mark:
  // "update_mark.<edition>.<endowment>", every byte of either that is not an
  // ASCII letter, digit, "-" or "_" written as "%" and two hex digits (an
  // empty one as "%00"), so that the name is one plain file name on every
  // system.
  std::string markFileName() const;

  // The server path of the newest version file: `format` with its first "%s"
  // replaced by the edition and its second by the endowment, every other
  // character as it stands. False, with `path` empty, when the format does
  // not hold two "%s" or the path does not start with "/".
  bool versionPath(std::string_view format, std::string& path) const;
};

// Whether a `for` value can stand in a binding record: not empty, and no
// blank, line break or "=" in either part.
bool fitsRecord(std::string_view forName);

}  // namespace formats
