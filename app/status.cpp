/*
 * Turns a Status and its arguments into the message a person reads or the line a log gets. The
 * wording sits in one constant table; statusEntry finds a row by using the enum value as the
 * index, which is why the row order is checked at compile time. fill then puts the arguments into
 * the pattern of the row, and withCode sets a code such as E401 in front of a message.
 * statusTextWide takes its pattern from uiTexts where the row names an entry there. No function
 * here keeps state between calls.
 */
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
    // They go to logNet.txt and to whoever asks a transfer for its error, never
    // to updater.log by themselves.
    {S::kNetThreadFailed, "E001", "failed to create thread (cause %1)", "", -1},
    {S::kNetCannotConnect, "E101", "cannot connect in this state (function call)", "", -1},
    {S::kNetCannotDisconnect, "E102", "cannot disconnect in this state (function call)", "", -1},
    {S::kNetCannotSend, "E103", "cannot send in this state (function call)", "", -1},
    {S::kNetCannotReceive, "E104", "cannot receive in this state (function call)", "", -1},
    {S::kNetConnectFailed, "E401", "connection failed (socket connect)", "", -1},
    {S::kNetHostNotFound, "E402", "connection failed (socket gethostbyname)", "", -1},
    {S::kNetSendFailed, "E403", "sending failed (send data)", "", -1},
    {S::kNetSelectFailed, "E405", "checking for data failed (socket select)", "", -1},
    {S::kNetReceiveTimeout, "E406", "receiving failed (timeout)", "", -1},
    {S::kNetResponseTooLarge, "E407", "receiving failed (response larger than %1 bytes)", "", -1},
    {S::kNetReceiveTooSlow, "E408", "receiving failed (fewer than %1 bytes in %2 s)", "", -1},
    {S::kNetOutOfMemory, "E409", "receiving failed (out of memory)", "", -1},
    // The same text as E401 on purpose; only the code tells them apart.
    {S::kNetNonBlockingFailed, "E411", "connection failed (socket connect)", "", -1},
    {S::kNetAlreadyStarted, "E901", "already started up", "", -1},
    {S::kNetNotStarted, "E902", "not started up", "", -1},
    {S::kNetStartupFailed, "E911", "startup failed (socket startup) (cause: %1)", "", -1},
    {S::kNetCleanupFailed, "E912", "error during shutdown (socket cleanup) (cause: %1)", "", -1},
    {S::kNetShutdownLeftConnections, "E913", "shutdown did not wait for every connection (%1 left)", "", -1},
    // "occured" is spelled so on purpose: peers and old logs match this text.
    {S::kNetNoConnection, "", "an unspecified error occured.", "", -1},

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
    {S::kEnginePacketNoDiskSpace, "",
     "Not enough free disk space to unpack the packet: %1 bytes needed, %2 bytes free", "", -1},
    {S::kEnginePacketNoRoom, "",
     "Not enough free disk space for packet %1: %2 bytes still to download, %3 bytes free in the game "
     "directory",
     "no room: packet %1 needs %2 bytes, %3 free", -1},
    {S::kEnginePartNotWritten, "", "Packet %1 could not be written to %2 (is the disk full?)",
     "not written: %2", -1},

    // --- the builder and the publisher's tools (builder/, tools/) ---
    {S::kBuildNoHash, "", "Syntax Error: no hash found in old_hashes '%1' at line %2", "", -1},
    {S::kBuildNoFileName, "", "Syntax Error: no filename found in old_hashes '%1' at line %2", "", -1},
    {S::kBuildUnsafeListedName, "",
     "Syntax Error: filename '%1' is not a safe game path in old_hashes '%2' at line %3", "", -1},
    {S::kBuildNewHashesUnwritable, "", "File Error: Could not write to new_hashes '%1'", "", -1},
    {S::kBuildNameTooLong, "",
     "File Error: file name longer than 122 bytes, it does not fit an archive '%1'\n", "", -1},
    {S::kBuildNameWithLineBreak, "",
     "File Error: file name with a line break, it cannot be listed in a version file '%1'\n", "", -1},
    {S::kBuildNameRefused, "",
     "File Error: file name the updater refuses to install (device name, ':', or a trailing dot or blank) "
     "'%1'\n",
     "", -1},
    {S::kBuildForNameUnfit, "",
     "File Error: edition and endowment may hold no blank, line break or '=' '%1'\n", "", -1},
    {S::kBuildExpiresNoDate, "",
     "File Error: -expires is no UTC date (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ) '%1'\n", "", -1},
    {S::kBuildPlainUnopenable, "", "File Error: could not open plain file\n%1", "", -1},
    {S::kBuildPlainUnreadable, "", "File Error: could not read plain file\n%1", "", -1},
    {S::kBuildCompressionFailed, "", "File Error: could not compress file '%1'\ncompression error %2", "",
     -1},
    {S::kBuildNoUpdateNumber, "", "File Error: no update number in old_version '%1'", "", -1},
    {S::kBuildNewVersionUnwritable, "", "File Error: Could not write to new_version '%1'", "", -1},
    {S::kBuildOldVersionUnreadable, "", "File Error: Could not read old_version '%1'", "", -1},
    {S::kBuildMemberUnopenable, "", "File Error: could not open file '%1'", "", -1},
    {S::kBuildMemberUnreadable, "", "File Error: could not read from file '%1'", "", -1},
    {S::kBuildMemberChanged, "",
     "File Error: file changed while the release was built, its size differs from its record '%1'", "", -1},
    {S::kBuildArchiveUnwritable, "", "File Error: could not write to archive '%1'", "", -1},
    {S::kBuildMemberNameTooLong, "", "File Error: member name longer than 122 bytes '%1'", "", -1},
    {S::kBuildPacketTooLarge, "",
     "File Error: packet of 4 GiB or more, it does not fit an archive '%1'\nup to '%2'", "", -1},
    {S::kBuildScrambledUnwritable, "", "File Error: could not write scrambled file '%1'", "", -1},
    {S::kBuildInstallArchive, "", "\nArchive: %1", "", -1},
    {S::kBuildPatternsUnfit, "",
     "File Error: %1 takes ';'-separated patterns, none empty, without a control character or a leading, "
     "trailing or doubled '/' '%2'\n",
     "", -1},
    {S::kToolKeygenUsage, "", "usage: %1 [--ask-passphrase | --passphrase-file FILE] <private-key.pem>\n", "",
     -1},
    {S::kToolEncryptUsage, "",
     "usage: %1 [--passphrase-file FILE] <private-key.pem> [<plain-version-file> <output>]\n", "", -1},
    {S::kToolKeyGenerationFailed, "", "key generation failed\n%1", "", -1},
    {S::kToolGeneratedKeyUnfit, "", "the generated key does not fit the updater's key blob\n", "", -1},
    {S::kToolKeyFileUncreatable, "", "cannot create %1\n", "", -1},
    {S::kToolKeyUnwritable, "", "cannot write the private key\n%1", "", -1},
    {S::kToolKeyFileUnopenable, "", "cannot open %1\n", "", -1},
    {S::kToolKeyUnreadable, "", "cannot read the private key\n%1", "", -1},
    {S::kToolKeyUnfit, "",
     "the key does not fit the updater's key blob (1024-bit modulus, one-byte exponent)\n", "", -1},
    {S::kToolRawRsaSetUpFailed, "", "cannot set up the raw RSA operation\n%1", "", -1},
    {S::kToolRawRsaFailed, "", "the raw RSA operation failed\n%1", "", -1},
    {S::kToolInputUnreadable, "", "cannot read %1\n", "", -1},
    {S::kToolOutputUnwritable, "", "cannot write %1\n", "", -1},
    {S::kToolUnknownOption, "", "unknown option %1 (--help for the usage)\n", "", -1},
    {S::kToolOptionWithoutValue, "", "%1 takes a value (--help for the usage)\n", "", -1},
    {S::kToolKeyFileExists, "",
     "%1 exists already: a key file is never overwritten; move it away or give another name\n", "", -1},
    {S::kToolPassphraseFileUnreadable, "", "cannot read the passphrase file %1\n", "", -1},
    {S::kToolPassphraseEmpty, "", "the passphrase from %1 is empty\n", "", -1},
    {S::kToolPassphraseNoTerminal, "",
     "no terminal to ask the passphrase of %1 at; give --passphrase-file FILE\n", "", -1},
    {S::kToolPassphrasesDiffer, "", "the two passphrases differ; nothing was written\n", "", -1},
    {S::kToolKeyPassphraseWrong, "", "the private key %1 does not open with this passphrase\n%2", "", -1},
    {S::kPublishOptionMissing, "", "--%1 is missing (run without arguments for the usage)", "", -1},
    {S::kPublishCannotRead, "", "cannot read %1", "", -1},
    {S::kPublishCannotWrite, "", "cannot write %1", "", -1},
    {S::kPublishCannotPlace, "", "cannot put %1 in place: %2", "", -1},
    {S::kPublishCannotStart, "", "cannot start %1", "", -1},
    {S::kPublishTreeNotDirectory, "", "the game tree %1 is not a directory", "", -1},
    {S::kPublishTreeUnlisted, "",
     "the game tree %1 cannot be listed to its end (a directory that cannot be read)", "", -1},
    {S::kPublishTreeNamesRefused, "",
     "the game tree has names a release cannot carry; rename them and publish again:%1", "", -1},
    {S::kPublishNameLineBreak, "", "'%1': a line break or a backslash cannot stand in a game file name", "",
     -1},
    {S::kPublishNameTooLong, "", "'%1': longer than %2 bytes", "", -1},
    {S::kPublishNameBlankAtEnd, "", "'%1': a blank at either end is lost in the hash list", "", -1},
    {S::kPublishNameNotUtf8, "", "'%1': not UTF-8 (the bytes shown as \\xNN), so Windows has no name for it",
     "", -1},
    {S::kPublishNameControlCharacter, "",
     "'%1': a control character (shown as \\xNN) cannot stand in a game file name", "", -1},
    {S::kPublishNameWindowsCharacter, "", "'%1': Windows cannot hold < > : \" | ? * in a file name", "", -1},
    {S::kPublishNameTrailingDotOrBlank, "", "'%1': '%2' ends in a dot or a blank, which Windows drops", "",
     -1},
    {S::kPublishNameDevice, "",
     "'%1': '%2' is a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with any extension)", "", -1},
    {S::kPublishNameCaseCollision, "",
     "'%1': the same file as '%2' on Windows, where names that differ only by case are one", "", -1},
    {S::kPublishTreeEmpty, "", "the game tree %1 holds no files", "", -1},
    {S::kPublishVersionPathFormat, "",
     "--version-path-format must be a server path with two %s (edition, endowment)", "", -1},
    {S::kPublishNoSuchLine, "", "a version text has no line %1", "", -1},
    {S::kPublishCannotBind, "", "the version text cannot take a binding record on line 4", "", -1},
    {S::kPublishChainRefused, "", "%1: an updater running as %2 would refuse release %3 (%4)", "", -1},
    {S::kPublishUnexpectedArgument, "", "unexpected argument '%1'", "", -1},
    {S::kPublishUnknownOption, "", "unknown option --%1", "", -1},
    {S::kPublishKeyMissing, "", "the private key %1 does not exist; give the publisher's PEM file", "", -1},
    {S::kPublishKeyUnreadable, "", "the private key %1 cannot be read (a PEM RSA key is expected)", "", -1},
    {S::kPublishKeyUnfit, "", "the key does not fit the updater (1024-bit modulus, one-byte exponent)", "",
     -1},
    {S::kPublishPacketUrlScheme, "", "--packet-url takes no scheme: HOST[:PORT]/PATH", "", -1},
    {S::kPublishPacketUrlParts, "", "--packet-url needs a host and a path: HOST[:PORT]/PATH", "", -1},
    {S::kPublishServerMismatch, "",
     "the updater of this build fetches from %1, not --server %2; serve the document root there (or leave "
     "--server out)",
     "", -1},
    {S::kPublishExpiresNoDate, "", "--expires takes a UTC date, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, not '%1'",
     "", -1},
    {S::kPublishExpiresPassed, "", "--expires %1 has passed: the updater would refuse the release", "", -1},
    {S::kPublishDocrootNotDirectory, "", "the document root %1 is not a directory", "", -1},
    {S::kPublishUpdaterNotFound, "", "the updater executable was not found; give it with --updater PATH", "",
     -1},
    {S::kPublishServedWithoutWorkspace, "",
     "the document root already serves %1 but the workspace %2 holds no release of %3; give the workspace "
     "that published it",
     "", -1},
    {S::kPublishFirstReleaseUpdater, "",
     "this is the first release of %1: give --updater-digest (the 64 lowercase hex digits that 'updater "
     "-hash <updater>' prints first) and --updater-url (HOST[:PORT]/PATH/<updater file name>, no scheme)",
     "", -1},
    {S::kPublishWorkspaceWithoutServed, "",
     "the workspace holds release %1 of %2 but the document root has no %3; give the document root it was "
     "published into",
     "", -1},
    {S::kPublishServedOtherKey, "",
     "the served version file %1 does not decrypt with this key to a version file: check --key (the "
     "publisher's key of this game)",
     "", -1},
    {S::kPublishServedOtherRelease, "",
     "the served version file %1 is not release %2 of the workspace %3; give the workspace and document root "
     "that belong together",
     "", -1},
    {S::kPublishServedUnbound, "",
     "the served release %1 of %2 has no binding record for it on line 4 (it was published before the record "
     "existed); run 'updater-publish upgrade' with this --edition, --endowment, --key, --docroot and "
     "--workspace first, then publish again",
     "", -1},
    {S::kPublishOlderMissing, "", "the document root lacks %1, which release %2 will name; restore it first",
     "", -1},
    {S::kPublishArchiveMissing, "",
     "the document root lacks %1 of release %2 (or its size is not %3); restore it first", "", -1},
    {S::kPublishBuildFailed, "",
     "the release builder did not make release %1 (exit code %2):\n%3\nfix the cause and publish again; "
     "nothing was published",
     "", -1},
    {S::kPublishBuilderRecord, "",
     "the release builder wrote the record '%1' on line 4, which does not bind release %2 to %3%4%5; nothing "
     "was published",
     "", -1},
    {S::kPublishSigningFailed, "", "signing a version file failed", "", -1},
    {S::kPublishSignedCopyDiffers, "",
     "a signed version file does not decrypt to its text (decrypted %1 of %2 bytes)", "", -1},
    {S::kPublishSigningReleaseFailed, "", "signing the version file failed", "", -1},
    {S::kPublishSignedReadBack, "",
     "the signed version file does not read back as release %1 (decrypted %2 of %3 bytes); nothing was "
     "published",
     "", -1},
    {S::kPublishServedUpdaterDigest, "",
     "the updater served as %1 does not have the digest %2 that the version file gives; serve that updater "
     "or correct the digest (first release: --updater-digest; later: the template's line in the workspace)",
     "", -1},
    {S::kPublishDocrootHolds, "",
     "the document root already holds %1, which this release would write; it does not match the workspace %2",
     "", -1},
    {S::kPublishUpdateUnverified, "",
     "verification failed: the updater did not bring %1 to the expected files (%2):%3\n%4\ncheck that "
     "--server reaches the document root, that --key is the key the updater was built with and that "
     "--packet-url is served from --docroot; the document root is as it was",
     "", -1},
    {S::kPublishCheckUnverified, "",
     "verification failed: a check run in %1 does not find release %2 installed (exit code %3):\n%4", "", -1},
    {S::kPublishHashListDiffers, "",
     "the builder's hash list %1 does not match the tree%2\nnothing was published", "", -1},
    {S::kPublishCheckNameApart, "", "the check name must lie beside the version file", "", -1},
    {S::kPublishNotPatchAlone, "",
     "verification failed: a player at release %1 would fetch install archives, not the patch alone (%2)", "",
     -1},
    {S::kPublishUpgradeNoArchiveUrl, "", "a packet line of %1 names no archive URL: '%2'", "", -1},
    {S::kPublishUpgradeArchiveMissing, "",
     "the document root lacks %1, the archive of %2 that %3 names; restore it and upgrade again (nothing was "
     "changed)",
     "", -1},
    {S::kPublishUpgradeArchiveSize, "",
     "the archive %1 has %2 bytes, but %3 names %4 for it; restore the archive that release published and "
     "upgrade again (nothing was changed)",
     "", -1},
    {S::kPublishUpgradeArchiveUnreadable, "", "cannot read the archive %1 (nothing was changed)", "", -1},
    {S::kPublishUpgradeArchiveDigest, "",
     "the archive %1 does not have the SHA-256 %2 that %3 names; restore the archive that release published "
     "and upgrade again (nothing was changed)",
     "", -1},
    {S::kPublishUpgradeNoChain, "",
     "the workspace %1 holds no version file of %2 (%3); give the workspace that published the chain", "",
     -1},
    {S::kPublishUpgradeNotRelease, "", "the workspace's %1 is not the version file of release %2", "", -1},
    {S::kPublishUpgradeServedMissing, "",
     "the document root lacks %1 (release %2 of %3); restore it and upgrade again (nothing was changed)", "",
     -1},
    {S::kPublishUpgradeServedOther, "",
     "the served %1 is not release %2 of the workspace %3 (check --key, and give the workspace and document "
     "root that belong together); nothing was changed",
     "", -1},
    {S::kPublishUpgradeRenameFailed, "",
     "cannot rename %1 to %2: %3; the %4 files before it are upgraded, the newest version file is not: "
     "upgrade again",
     "", -1},
    {S::kPublishInterrupted, "",
     "interrupted while %1: removed what this run put in the document root (%2 files) and its staging "
     "directory %3; nothing is published",
     "", -1},
    {S::kPublishLockHeld, "",
     "another publish of %1 runs (process %2, lock file %3); wait for it to end, or end it first", "", -1},
    {S::kPublishUnchanged, "",
     "the tree is release %1 unchanged: nothing to publish (give --allow-empty to publish it as release %2 "
     "all the same)",
     "", -1},
    {S::kPublishDocrootNotWritable, "", "cannot write into the document root %1: %2; nothing was built", "",
     -1},
    {S::kPublishVerifyLimit, "", "--verify-limit takes whole seconds from 1 on, not '%1'", "", -1},
    {S::kPublishStepTimedOut, "",
     "time-out: %1 did not end within %2 s (give a longer --verify-limit SECONDS); the document root is as "
     "it was",
     "", -1},
    {S::kPublishUpdaterInstanceHeld, "",
     "verification failed: the updater could not start in %1 because another updater runs on this "
     "machine and holds the updater's instance lock (%2); let it end and publish again; the document "
     "root is as it was",
     "", -1},
    {S::kPublishKeyMismatch, "",
     "verification failed: the updater %1 was built with the public key %2, but --key is the key %3; give "
     "the key the updater was built with (or --updater an updater built with this key); the document root "
     "is as it was",
     "", -1},
    {S::kPublishPruneKeep, "",
     "prune takes --keep N, the number of newest releases to keep (1 or more), not '%1'", "", -1},
    {S::kPublishPatternsUnfit, "",
     "--%1 takes ';'-separated patterns over the game path ('*' and '?' within one component), none empty, "
     "without a control character or a leading, trailing or doubled '/', not '%2'",
     "", -1},
    {S::kPublishPatternsDiffer, "",
     "the built release %1 does not carry the patterns asked for (plain '%2', exec '%3'): its record is '%4'",
     "", -1},
    {S::kPublishVerifyRunUnfit, "",
     "--verify-run takes a program inside the tree and its arguments, separated by blanks, not '%1'", "", -1},
    {S::kPublishVerifyRunFailed, "",
     "verification failed: '%1' in the installed tree %2 %3; its first lines:\n%4\nthe document root is as "
     "it was",
     "", -1},
    {S::kPublishUpdaterRenewal, "",
     "to renew the updater with release %1 give --updater-digest (the 64 lowercase hex digits that 'updater "
     "-hash <updater>' prints first) and --updater-url (HOST[:PORT]/PATH/<updater file name>, no scheme) "
     "together; without both, release %1 keeps the updater line of release %2",
     "", -1},

};

// Proves what statusEntry relies on: the row at index i belongs to the status whose value is i.
// Two conditions are needed. The loop finds a row that is swapped, doubled or left out in the
// middle; the count finds rows missing at the end, which the loop cannot notice because it stops
// with the table. A new status needs its enumerator and its row at the same position in both
// lists.
constexpr bool inEnumOrder() {
  for (std::size_t i = 0; i < sizeof kTable / sizeof kTable[0]; ++i) {
    // Example: kNetCannotConnect has the value 2 and is the third row. Were its row exchanged with
    // that of kNetCannotDisconnect, index 2 would hold a status of value 3 and the build would
    // stop.
    if (static_cast<std::size_t>(kTable[i].status) != i) return false;
  }
  // kCount serves as the number of statuses, so it has to stay the last enumerator, and the others
  // have to count up from 0 without gaps. An enumerator added just before kCount without a row
  // raises kCount by one while the number of rows stays, and this comparison fails.
  return sizeof kTable / sizeof kTable[0] == static_cast<std::size_t>(Status::kCount);
}
// The compiler evaluates the check, so it costs nothing at run time. This works because kTable is
// constexpr: a row can hold just constants, such as the TEXT_ number of a UI text.
static_assert(inEnumOrder(), "app/status.cpp: one row per status, in the order of the enum");

// Copies the pattern from left to right and replaces %1 to %9 by the argument of that number. The
// output is not scanned again, so an argument that itself contains "%2", a file name for instance,
// appears as it is. Example: the log pattern "proxy %1:%2" with "cache" and "8080" gives "proxy
// cache:8080". Char is the character type of pattern and result; the arguments are bytes in either
// case. arguments must point to count elements that convert to std::string_view and stay valid
// during the call.
template <typename Char, typename Argument>
std::basic_string<Char> fill(std::basic_string_view<Char> pattern, const Argument* arguments,
                             std::size_t count) {
  std::basic_string<Char> out;
  // A starting size only: the string still grows when the arguments are longer than their
  // two-character placeholders.
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A placeholder is a percent sign and exactly one digit from 1 to 9, so "%12" is the first
    // argument followed by a 2. With anything else behind it the percent sign is ordinary text:
    // the "two %s" in kPublishVersionPathFormat comes out unchanged, and so would "%0". The test
    // of i + 1 has to come before the reads of pattern[i + 1], because a percent sign at the very
    // end has no character behind it.
    if (pattern[i] == Char('%') && i + 1 < pattern.size() && pattern[i + 1] >= Char('1') &&
        pattern[i + 1] <= Char('9')) {
      const std::size_t n = static_cast<std::size_t>(pattern[i + 1] - Char('1'));
      // A number without an argument leaves nothing in the output: "proxy %1:%2" with the one
      // argument "cache" becomes "proxy cache:". Arguments that no placeholder names are ignored,
      // so one argument list can serve patterns that use different parts of it.
      if (n < count) {
        // Each byte becomes one character of the same value. The cast to unsigned char matters for
        // char16_t: where char is signed, the byte 0xE9 is negative and would widen to 0xFFE9
        // instead of 0x00E9. For a char result the byte arrives as it was. No encoding is decoded,
        // so a UTF-8 letter of two bytes gives two characters in a wide text.
        for (char c : std::string_view(arguments[n])) out += Char(static_cast<unsigned char>(c));
      }
      // Steps onto the digit; the ++i of the loop then passes it. In "proxy %1:%2" i goes from 6,
      // the percent sign, to 7 here and to 8, the colon, for the next round. Without this step the
      // digit would be copied after the argument.
      ++i;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

// Called with text that fill has finished, so the code is not searched for placeholders.
// kNetThreadFailed with the argument "5" gives "E001: failed to create thread (cause 5)".
std::string withCode(const StatusEntry& entry, std::string text) {
  // The engine, builder, tool and publisher rows have an empty code, and so do kOk and
  // kNetNoConnection; their text goes out without a prefix or colon.
  if (entry.code[0] == 0) return text;
  return std::string(entry.code) + ": " + text;
}

}  // namespace

// The columns of a row are the status, the code, the message text, the log line and the number of
// a UI text. An empty string or -1 means that the status has no such form: kEngineOffline has just
// a log line, kEngineNoUrl just a text, kNetConnectFailed a code and a text. The reference points
// into the constant table, so it stays valid for the whole run and a caller may keep it.
const StatusEntry& statusEntry(Status status) {
  const std::size_t index = static_cast<std::size_t>(status);
  // A value outside the enum, kCount itself included, gets row 0. That is kOk with its empty
  // strings and -1, so such a value yields empty texts instead of a read past the table. An empty
  // text therefore does not prove that the status was kOk.
  return kTable[index < static_cast<std::size_t>(Status::kCount) ? index : 0];
}

// Takes the arguments as views, so literals and existing strings are not copied before the text is
// built. What the views point to must stay valid during the call; the result owns its characters.
// A braced list of texts at the call picks this overload and not the one with a vector, since the
// language prefers an initializer_list parameter for it.
std::string statusText(Status status, std::initializer_list<std::string_view> arguments) {
  const StatusEntry& entry = statusEntry(status);
  // Naming char lets entry.text convert to the string_view parameter. The argument type is deduced
  // from the pointer: std::string_view here, std::string in the vector overload.
  return withCode(entry, fill<char>(entry.text, arguments.begin(), arguments.size()));
}

// For arguments already collected in a vector, as statusTextWide has them. Equal arguments give
// the same text as in the overload above, because both use the same row, fill and withCode; a
// change to one has to be made in the other.
std::string statusText(Status status, const std::vector<std::string>& arguments) {
  const StatusEntry& entry = statusEntry(status);
  // data() of an empty vector may be null. fill does not follow the pointer then, because no
  // placeholder number passes the test against a count of 0; kNetThreadFailed gives "E001: failed
  // to create thread (cause )".
  return withCode(entry, fill<char>(entry.text, arguments.data(), arguments.size()));
}

// Uses the UI text that the row names, or else the narrow text widened. The four rows with a UI
// text have neither code nor text of their own, so statusText returns an empty string for them and
// their wording comes only from here. A UI text gets no code in front, while a widened text keeps
// it, as in "E406: receiving failed (timeout)".
std::u16string statusTextWide(Status status, const std::vector<std::string>& arguments) {
  const StatusEntry& entry = statusEntry(status);
  // 0 counts as an index into uiTexts and -1 stands for none, so a test for non-zero would choose
  // the wrong branch for both.
  if (entry.uiText >= 0) {
    // uiTexts is read at each call, so the result has the wording the table holds at that moment.
    // The index is taken from the row without a comparison with the size of uiTexts: a row must
    // name a TEXT_ constant that has an entry there. The pattern is filled as char16_t because it
    // may hold characters that do not fit a byte.
    return fill<char16_t>(uiTexts[static_cast<std::size_t>(entry.uiText)], arguments.data(),
                          arguments.size());
  }
  // The arguments are filled in as bytes first and the whole text is widened last, one character
  // for each byte. fill treats arguments in a wide pattern by the same rule, so an argument looks
  // the same whichever branch built the text.
  return platform::widenBytes(statusText(status, arguments));
}

// Takes the same argument list as the message, though the log pattern may use another part of it.
// kEnginePartNotWritten names the packet and the destination in its text but logs "not written:
// %2", the destination alone. kEnginePacketNoRoom with "7", "4096" and "1024" logs "no room:
// packet 7 needs 4096 bytes, 1024 free". Whoever renumbers the placeholders of one column has to
// renumber the other and the callers as well.
std::string statusLogLine(Status status, const std::vector<std::string>& arguments) {
  const StatusEntry& entry = statusEntry(status);
  // withCode is left out, and the rows that have a code have no log line. A status without a log
  // line gives an empty string. logLine would still write a time stamp for that, so a caller that
  // wants no such line has to test for empty first.
  return fill<char>(entry.logLine, arguments.data(), arguments.size());
}

}  // namespace app
