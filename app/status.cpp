#include "app/status.h"

#include <cstddef>

#include "app/ui_texts.h"
#include "platform/unicode.h"

namespace app {
namespace {

using S = Status;

// One row a status, in the order of the enum (checked below).
constexpr StatusEntry kTable[] = {
    {S::kOk, "", "", "", -1},

    // --- the transport (net/) ---

    // --- the update engine (engine/) ---
    {S::kEngineNoConnection, "", "", "", static_cast<int>(TEXT_NO_CONNECTION)},
    {S::kEngineNoData, "", "", "", static_cast<int>(TEXT_NO_DATA)},
    {S::kEngineUpdaterNotFetched, "", "", "", static_cast<int>(TEXT_FAIL_DOWN_UPDATER)},
    {S::kEngineFileNotUpdated, "", "", "", static_cast<int>(TEXT_FAIL_FILE_UPDATE)},
    {S::kEngineNoUrl, "", "Couldn't download URL: no url.\n", "", -1},
    {S::kEngineBadUrl, "", "Couldn't download URL: bad format.\n%1", "", -1},
    {S::kEngineFileNotOnServer, "", "Server did not have the file:\n%1\nHTTP %2", "", -1},
    {S::kEngineNotDecrypted, "", "no data decrypted", "", -1},
    {S::kEngineLocalFileMissing, "", "local file not found: %1", "", -1},
    {S::kEngineLocalFileUnreadable, "", "read error from local file: %1", "", -1},
    {S::kEngineNoOlderInLocalMode, "", "no source for the older version file %1 in local mode", "", -1},
    {S::kEngineVersionNotPreceding, "", "Bad VersionFile! (%1 does not precede update %2)", "", -1},
    {S::kEngineBadVersionFile, "", "Bad VersionFile! (%1) line %2", "", -1},
    {S::kEngineUpdaterDigestDiffers, "", "\n%1\nSHA-256 %2 differs from the published %3", "", -1},
    {S::kEngineBelowMark, "",
     "Version file is older than this installation: the newest version file is update %1, below update %2 "
     "that the game has already been brought to",
     "refused: Version file is older than this installation: the newest version file is update %1, below "
     "update %2 that the game has already been brought to",
     -1},
    {S::kEngineBelowFloor, "",
     "Version file is older than this installation: the newest version file is update %1, below update %2, "
     "the lowest this updater accepts",
     "refused: Version file is older than this installation: the newest version file is update %1, below "
     "update %2, the lowest this updater accepts",
     -1},
    {S::kEnginePacketNotVouched, "",
     "Packet %1 is not vouched for: its line in the version file has no SHA-256 of the archive",
     "refused: Packet %1 is not vouched for: its line in the version file has no SHA-256 of the archive", -1},
    {S::kEngineOlderNotVouched, "",
     "Version file is not vouched for: update %1 names no SHA-256 of the older version file %2",
     "refused: Version file is not vouched for: update %1 names no SHA-256 of the older version file %2", -1},
    {S::kEngineRefused, "", "%1", "refused: %1", -1},
    {S::kEngineBadBindingRecord, "", "Bad VersionFile! (binding record: %1) line 4", "", -1},
    {S::kEngineForOtherEdition, "", "Version file is for %1, not for %2", "", -1},
    {S::kEnginePredecessorNotNamed, "",
     "Version file is not vouched for: the newer version file names no digest of its predecessor", "", -1},
    {S::kEngineOlderFileDiffers, "",
     "Version file differs from the one the newer version file names (SHA-256)", "", -1},
    {S::kEngineUnbound, "", "Version file is not vouched for: it has no binding record on line 4", "", -1},
    {S::kEngineNotWhole, "",
     "Version file is not whole: its text differs from the SHA-256 its binding record names", "", -1},
    {S::kEngineExpired, "", "Version file has expired", "", -1},
    {S::kEnginePacketSizeDiffers, "", "Packet archive size differs from the version file", "", -1},
    {S::kEnginePacketArchiveDigestDiffers, "", "Packet archive digest differs from the version file", "", -1},
    {S::kEnginePacketMembersDiffer, "", "Packet members differ from the version file", "", -1},
    {S::kEnginePacketDigestDiffers, "", "Packet digest differs from the version file", "", -1},
    {S::kEngineNoDataToSave, "", "no data to save.\n", "", -1},
    {S::kEngineArchiveNamed, "", "\nArchive: ", "", -1},
    {S::kEngineLinkedDirectory, "", "\nA linked directory in the game directory is not written through: ", "",
     -1},
    {S::kEngineLinkedDirectoryRefused, "", "", "linked directory refused: %1", -1},
    {S::kEngineDirectoryNotCreated, "", "CreateDirectory ", "", -1},
    {S::kEngineOffline, "", "", "offline", -1},
    {S::kEngineDeadlinePassed, "", "", "run took longer than the %1 s its version files allow, given up", -1},
    {S::kEngineMarkNotStored, "", "", "mark not stored: %1", -1},
    {S::kEngineRetryWithProxy, "", "", "retry with proxy", -1},
    {S::kEngineRetryWithoutProxy, "", "", "retry without proxy", -1},
    {S::kEngineProxy, "", "", "proxy %1:%2", -1},
    {S::kEngineDownload, "", "", "download %1", -1},
    {S::kEngineVersion, "", "", "version %1", -1},
    {S::kEnginePacket, "", "", "paket %1", -1},
    {S::kEnginePatchFile, "", "", "patch file: %1", -1},
    {S::kEngineRemoved, "", "", "removed %1", -1},

    // --- the builder and the publisher's tools (builder/, tools/) ---

};

constexpr bool inEnumOrder() {
  for (std::size_t i = 0; i < sizeof kTable / sizeof kTable[0]; ++i) {
    if (static_cast<std::size_t>(kTable[i].status) != i) return false;
  }
  return sizeof kTable / sizeof kTable[0] == static_cast<std::size_t>(Status::kCount);
}
static_assert(inEnumOrder(), "app/status.cpp: one row per status, in the order of the enum");

template <typename Char, typename Argument>
std::basic_string<Char> fill(std::basic_string_view<Char> pattern, const Argument* arguments, std::size_t count) {
  std::basic_string<Char> out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == Char('%') && i + 1 < pattern.size() && pattern[i + 1] >= Char('1') &&
        pattern[i + 1] <= Char('9')) {
      const std::size_t n = static_cast<std::size_t>(pattern[i + 1] - Char('1'));
      if (n < count) {
        for (char c : std::string_view(arguments[n])) out += Char(static_cast<unsigned char>(c));
      }
      ++i;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

std::string withCode(const StatusEntry& entry, std::string text) {
  if (entry.code[0] == 0) return text;
  return std::string(entry.code) + ": " + text;
}

}  // namespace

const StatusEntry& statusEntry(Status status) {
  const std::size_t index = static_cast<std::size_t>(status);
  return kTable[index < static_cast<std::size_t>(Status::kCount) ? index : 0];
}

std::string statusText(Status status, std::initializer_list<std::string_view> arguments) {
  const StatusEntry& entry = statusEntry(status);
  return withCode(entry, fill<char>(entry.text, arguments.begin(), arguments.size()));
}

std::string statusText(Status status, const std::vector<std::string>& arguments) {
  const StatusEntry& entry = statusEntry(status);
  return withCode(entry, fill<char>(entry.text, arguments.data(), arguments.size()));
}

std::u16string statusTextWide(Status status, const std::vector<std::string>& arguments) {
  const StatusEntry& entry = statusEntry(status);
  if (entry.uiText >= 0) {
    return fill<char16_t>(uiTexts[static_cast<std::size_t>(entry.uiText)], arguments.data(), arguments.size());
  }
  return platform::widenBytes(statusText(status, arguments));
}

std::string statusLogLine(Status status, const std::vector<std::string>& arguments) {
  const StatusEntry& entry = statusEntry(status);
  return fill<char>(entry.logLine, arguments.data(), arguments.size());
}

}  // namespace app
