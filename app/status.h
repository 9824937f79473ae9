// The one vocabulary of what a run, the transport, the builder and the
// publisher's tools report: each status has its code (the transport's "Exxx",
// or none), its text and the line updater.log gets for it, in one table
// (app/status.cpp). Texts are bytes; "%1", "%2", ... stand for the arguments
// in order. A status whose text the user reads in his language names the
// user-interface text that replaces the table's text (app/ui_texts.h).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class Status : std::uint16_t {
  kOk = 0,

  // --- the transport (net/) ---
  kNetThreadFailed,             // E001
  kNetCannotConnect,            // E101
  kNetCannotDisconnect,         // E102
  kNetCannotSend,               // E103
  kNetCannotReceive,            // E104
  kNetConnectFailed,            // E401
  kNetHostNotFound,             // E402
  kNetSendFailed,               // E403
  kNetSelectFailed,             // E405
  kNetReceiveTimeout,           // E406
  kNetResponseTooLarge,         // E407
  kNetReceiveTooSlow,           // E408
  kNetOutOfMemory,              // E409
  kNetNonBlockingFailed,        // E411
  kNetAlreadyStarted,           // E901
  kNetNotStarted,               // E902
  kNetStartupFailed,            // E911
  kNetCleanupFailed,            // E912
  kNetShutdownLeftConnections,  // E913
  kNetNoConnection,             // a transfer without a connection

  // --- the update engine (engine/) ---
  // no download to wait for: no connection
  kEngineNoConnection,
  // no usable answer (no response, or an HTML page)
  kEngineNoData,
  // the new updater was not fetched
  kEngineUpdaterNotFetched,
  // a file could not be written (the name follows)
  kEngineFileNotUpdated,
  kEngineNoUrl,
  // %1 the URL
  kEngineBadUrl,
  // %1 the URL, %2 the HTTP status
  kEngineFileNotOnServer,
  kEngineNotDecrypted,
  kEngineLocalFileMissing,
  kEngineLocalFileUnreadable,
  kEngineNoOlderInLocalMode,
  // %1 the older file, %2 the update that named it
  kEngineVersionNotPreceding,
  // %1 what is wrong, %2 the line
  kEngineBadVersionFile,
  // after kEngineUpdaterNotFetched: %1 the URL, %2 the digest fetched, %3 the published one
  kEngineUpdaterDigestDiffers,
  // refusals: the log line is "refused: " and the text
  kEngineBelowMark,
  kEngineBelowFloor,
  kEnginePacketNotVouched,
  kEngineOlderNotVouched,
  // a refusal whose text was made elsewhere (the binding checks below)
  kEngineRefused,
  // the binding checks (formats/version_binding.h)
  kEngineBadBindingRecord,
  kEngineForOtherEdition,
  kEnginePredecessorNotNamed,
  kEngineOlderFileDiffers,
  kEngineUnbound,
  kEngineNotWhole,
  kEngineExpired,
  // packets (engine/packet_install.h)
  kEnginePacketSizeDiffers,
  kEnginePacketArchiveDigestDiffers,
  kEnginePacketMembersDiffer,
  kEnginePacketDigestDiffers,
  kEngineNoDataToSave,
  // appended to a packet's failure, each followed by a name
  kEngineArchiveNamed,
  kEngineLinkedDirectory,
  kEngineLinkedDirectoryRefused,
  // an error for the user, followed by the directory
  kEngineDirectoryNotCreated,
  // log lines of a run
  kEngineOffline,
  kEngineDeadlinePassed,
  kEngineMarkNotStored,
  kEngineRetryWithProxy,
  kEngineRetryWithoutProxy,
  kEngineProxy,
  kEngineDownload,
  kEngineVersion,
  kEnginePacket,
  kEnginePatchFile,
  kEngineRemoved,
  // a packet refused before unpacking: %1 bytes needed (its largest member), %2 free
  kEnginePacketNoDiskSpace,
  // a packet's download into its part file (engine/download.h): %1 the
  // archive, %2 the bytes still to come, %3 the free bytes
  kEnginePacketNoRoom,
  // %1 the archive, %2 the part file
  kEnginePartNotWritten,

  // --- the builder and the publisher's tools (builder/, tools/) ---
  // The builder's modes (the texts they show once the mode ends).
  kBuildNoHash,
  kBuildNoFileName,
  kBuildUnsafeListedName,
  kBuildNewHashesUnwritable,
  kBuildNameTooLong,
  kBuildNameWithLineBreak,
  kBuildNameRefused,
  kBuildForNameUnfit,
  kBuildExpiresNoDate,
  kBuildPlainUnopenable,
  kBuildPlainUnreadable,
  kBuildCompressionFailed,
  kBuildNoUpdateNumber,
  kBuildNewVersionUnwritable,
  kBuildOldVersionUnreadable,
  kBuildMemberUnopenable,
  kBuildMemberUnreadable,
  kBuildMemberChanged,
  kBuildArchiveUnwritable,
  kBuildMemberNameTooLong,
  kBuildPacketTooLarge,
  kBuildScrambledUnwritable,
  kBuildInstallArchive,
  kBuildPatternsUnfit,
  // The publisher's tools: updater-keygen and updater-encrypt (their whole
  // text on standard error), updater-publish (the text after "updater-publish: ").
  kToolKeygenUsage,
  kToolEncryptUsage,
  kToolKeyGenerationFailed,
  kToolGeneratedKeyUnfit,
  kToolKeyFileUncreatable,
  kToolKeyUnwritable,
  kToolKeyFileUnopenable,
  kToolKeyUnreadable,
  kToolKeyUnfit,
  kToolRawRsaSetUpFailed,
  kToolRawRsaFailed,
  kToolInputUnreadable,
  kToolOutputUnwritable,
  // %1 the option
  kToolUnknownOption,
  // %1 the option
  kToolOptionWithoutValue,
  // %1 the key file
  kToolKeyFileExists,
  // %1 the passphrase file
  kToolPassphraseFileUnreadable,
  // %1 where the passphrase came from (a file, or "the terminal")
  kToolPassphraseEmpty,
  // %1 the key file
  kToolPassphraseNoTerminal,
  kToolPassphrasesDiffer,
  // %1 the key file, %2 OpenSSL's errors
  kToolKeyPassphraseWrong,
  kPublishOptionMissing,
  kPublishCannotRead,
  kPublishCannotWrite,
  kPublishCannotPlace,
  kPublishCannotStart,
  kPublishTreeNotDirectory,
  kPublishTreeUnlisted,
  kPublishTreeNamesRefused,
  // One line each of kPublishTreeNamesRefused: %1 the name as the tree has
  // it (bytes that are no text shown as \xNN in the rows that say so).
  kPublishNameLineBreak,
  // %2 the longest name an archive member may have, in bytes
  kPublishNameTooLong,
  kPublishNameBlankAtEnd,
  kPublishNameNotUtf8,
  kPublishNameControlCharacter,
  kPublishNameWindowsCharacter,
  // %2 the component
  kPublishNameTrailingDotOrBlank,
  // %2 the component
  kPublishNameDevice,
  // %2 the other name of the tree
  kPublishNameCaseCollision,
  kPublishTreeEmpty,
  kPublishVersionPathFormat,
  kPublishNoSuchLine,
  kPublishCannotBind,
  kPublishChainRefused,
  kPublishUnexpectedArgument,
  kPublishUnknownOption,
  kPublishKeyMissing,
  kPublishKeyUnreadable,
  kPublishKeyUnfit,
  kPublishPacketUrlScheme,
  kPublishPacketUrlParts,
  kPublishServerMismatch,
  kPublishExpiresNoDate,
  kPublishExpiresPassed,
  kPublishDocrootNotDirectory,
  kPublishUpdaterNotFound,
  kPublishServedWithoutWorkspace,
  kPublishFirstReleaseUpdater,
  kPublishWorkspaceWithoutServed,
  kPublishServedOtherKey,
  kPublishServedOtherRelease,
  kPublishServedUnbound,
  kPublishOlderMissing,
  kPublishArchiveMissing,
  kPublishBuildFailed,
  kPublishBuilderRecord,
  kPublishSigningFailed,
  kPublishSignedCopyDiffers,
  kPublishSigningReleaseFailed,
  kPublishSignedReadBack,
  kPublishServedUpdaterDigest,
  kPublishDocrootHolds,
  kPublishUpdateUnverified,
  kPublishCheckUnverified,
  kPublishHashListDiffers,
  kPublishCheckNameApart,
  kPublishNotPatchAlone,
  kPublishUpgradeNoArchiveUrl,
  kPublishUpgradeArchiveMissing,
  kPublishUpgradeArchiveSize,
  kPublishUpgradeArchiveUnreadable,
  kPublishUpgradeArchiveDigest,
  kPublishUpgradeNoChain,
  kPublishUpgradeNotRelease,
  kPublishUpgradeServedMissing,
  kPublishUpgradeServedOther,
  kPublishUpgradeRenameFailed,
  kPublishInterrupted,
  kPublishLockHeld,
  kPublishUnchanged,
  kPublishDocrootNotWritable,
  kPublishVerifyLimit,
  kPublishStepTimedOut,
  kPublishUpdaterInstanceHeld,
  kPublishKeyMismatch,
  kPublishPruneKeep,
  kPublishPatternsUnfit,
  kPublishPatternsDiffer,
  kPublishVerifyRunUnfit,
  kPublishVerifyRunFailed,
  kPublishUpdaterRenewal,

  kCount  // not a status: the size of the table
};

struct StatusEntry {
  Status status;
  const char* code;     // "E402"; "" when the status has none
  const char* text;     // what the user or the caller reads; may hold %1..%9
  const char* logLine;  // what updater.log gets for it; "" when nothing
  int uiText;           // the user-interface text used in place of `text`, or -1
};

// The table row of a status. REQUIRES: any thread.
const StatusEntry& statusEntry(Status status);

// "<code>: <text>" (the text alone when the status has no code), each "%N"
// replaced by the N-th argument (from 1; a missing argument leaves nothing).
// The table's text: the user-interface text is not looked at.
// REQUIRES: any thread.
std::string statusText(Status status, std::initializer_list<std::string_view> arguments = {});
std::string statusText(Status status, const std::vector<std::string>& arguments);

// The same in UTF-16 for status texts of the user interface: the
// user-interface text when the status names one (so in the language of the
// run), else the table's text; arguments are bytes, each becoming the
// character of the same code. REQUIRES: the thread that loads the texts.
std::u16string statusTextWide(Status status, const std::vector<std::string>& arguments = {});

// The line updater.log gets for the status with these arguments; empty when
// it gets none. REQUIRES: any thread.
std::string statusLogLine(Status status, const std::vector<std::string>& arguments = {});

// A status with its arguments, as a value that travels up to whoever reports it.
struct Report {
  Status status = Status::kOk;
  std::vector<std::string> arguments;

  bool ok() const { return status == Status::kOk; }
  std::string text() const { return statusText(status, arguments); }
  std::u16string wideText() const { return statusTextWide(status, arguments); }
  std::string logLine() const { return statusLogLine(status, arguments); }
};

}  // namespace app
