// The binding record on line 4 of a version file: what ties a signed text
// together, to its edition and to the file before it. Older updaters ignore
// line 4, so the record changes nothing they read.
//
//   v2 for=<edition>.<endowment> text=<sha-256> [prev=<sha-256>] [expires=<UTC date>]
//      [plain=<patterns>] [exec=<patterns>] [<key>=<value> …]
//
// Fields are separated by blanks; the first is the record's version. `text` is
// the SHA-256 of the whole version text (up to its first 0 byte) with only the
// 64 digits of `text` itself replaced by "0", so every other byte of the file,
// the other fields of the record included, is covered. `prev` is the SHA-256
// of the whole text of the previous version file as it is served (after
// decryption, up to its first 0 byte); it is absent in a file that names no
// previous one. `expires` ("YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SSZ", UTC) bounds
// how long the file may be offered as the newest. Keys this reader does not
// know are ignored (later records add fields); a known key given twice, a
// digest that is not 64 lowercase hex digits or a date that cannot be read
// makes the record malformed.
//
// `plain` and `exec` are the release's install patterns (archive/install_form.h):
// the files installed as they are besides the name rule, and those given
// the executable bit. Each value is a ";"-separated pattern list with every
// byte up to " ", DEL and "%" written as "%" and two uppercase hex digits,
// so a value never holds a blank; a bad escape or an unfit pattern makes the
// record malformed. A release without patterns writes neither field. Only the
// newest file's record says how its packets are installed.
//
// The signature is raw RSA over independent 127-byte pieces, so pieces of
// different published files can be put together into a text that decrypts
// cleanly; the record is what refuses such a text, a text cut short, another
// edition's file and an older file swapped into the walk back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/install_form.h"

namespace formats {

namespace binding {

inline constexpr std::string_view kRecordVersion = "v2";

struct Record {
  std::string forName;  // "<edition>.<endowment>"
  std::string text;     // 64 lowercase hex digits
  std::string prev;     // 64 lowercase hex digits, or empty
  bool hasExpires = false;
  std::int64_t expiresAt = 0;         // seconds since 1970-01-01T00:00:00Z
  archive::InstallPatterns patterns;  // `plain` and `exec`; empty without them
};

enum class RecordRead {
  Absent,     // line 4 is empty or missing, or does not start with a record version
  Valid,      // a v2 record, read into the Record
  Malformed,  // starts like a record but cannot be used; `why` says what is wrong
};

// Line `index` (from 0) of a version text under the version file's line
// rules (lines end at CR, runs of CRs separate once, a LF first in a line is
// dropped), and its byte offset in the text. False when the text has fewer
// lines.
bool findVersionLine(std::string_view text, int index, std::size_t& offset, std::string_view& line);

// Line 4 of a version text under the version file's line rules (lines end at
// CR, runs of CRs separate once, a LF first in a line is dropped), and its
// byte offset in the text. False when the text has fewer than five lines.
bool findRecordLine(std::string_view text, std::size_t& offset, std::string_view& line);

// Reads a record line. A line whose first field is not "v" followed by a digit
// is Absent (a file written before records existed has an empty line 4).
RecordRead readRecord(std::string_view line, Record& record, std::string* why = nullptr);

// The text up to its first 0 byte (all of it when there is none).
std::string_view textOf(std::string_view buffer);

// SHA-256 of the text as it stands, 64 lowercase hex digits.
std::string textDigest(std::string_view text);

// SHA-256 of the text with the 64 digits after "text=" in its record line
// replaced by "0": the value the record's `text` must have. Empty when the
// text has no record line with a `text` field of 64 characters.
std::string boundDigest(std::string_view text);

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SSZ" as seconds since the epoch; false
// when the text is neither or names no real date.
bool parseUtcDate(std::string_view text, std::int64_t& seconds);

// A calendar date and time (UTC) as seconds since the epoch.
std::int64_t utcSeconds(int year, int month, int day, int hour, int minute, int second);

// A record line for a new version text, with `text` still 64 zeros (bindText
// fills it once the whole text is known). prev may be empty; expires, when
// not empty, must be a date parseUtcDate reads. Patterns, when there are any,
// must be fit (archive::readPatternList takes their list back).
std::string makeRecordLine(const std::string& forName, const std::string& prev, const std::string& expires,
                           const archive::InstallPatterns& patterns = archive::InstallPatterns());

// Fills the `text` digits of the text's record line (which must exist, with
// 64 characters after "text=") with boundDigest. False when there is none.
bool bindText(std::string& text);

// What the updater expects of one version file.
struct Expectation {
  std::string forName;        // "<edition>.<endowment>" of this installation
  bool newest = true;         // the file the run started from; else one of its walk back
  std::string prev;           // for an older file: the `prev` of the file after it
  std::int64_t now = 0;       // UTC seconds, for `expires` (newest only)
  bool allowUnbound = false;  // the build admits files without a record
};

// Checks a version text (up to its first 0 byte) against the expectation.
// The newest file needs a valid record whose `for` matches, whose `text` is
// boundDigest and whose `expires`, if any, lies after `now`. An older file is
// accepted when its whole text hashes to expectation.prev (its own record, if
// it has one, must then also match `for`). Returns an empty text when the file
// is accepted, else the reason, to be shown and logged. `record` receives the
// record read (empty fields when the file has none); `bound` tells whether
// the file had a valid record.
std::u16string checkVersionText(std::string_view text, const Expectation& expectation, Record& record,
                                bool& bound);

}  // namespace binding

}  // namespace formats
