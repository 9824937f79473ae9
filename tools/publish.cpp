// updater-publish: publishes one release of a game tree in one command, and
// upgrades a server's chain of version files published before line 4 carried
// the binding record.
//
//   updater-publish --tree DIR --edition E --endowment W --key private.pem
//                   --docroot DIR --packet-url HOST[:PORT]/PATH --workspace DIR
//                   [--server HOST:PORT] [--updater PATH] [--expires DATE]
//                   [--version-path-format FORMAT] [--language L]
//                   [--updater-digest HEX --updater-url URL]   (first release; later: renewal)
//                   [--passphrase-file FILE] [--verify-limit SECONDS] [--allow-empty]
//                   [--dry-run]
//                   [--plain PATTERNS] [--exec PATTERNS] [--verify-run 'PROGRAM ARGS']
//   updater-publish upgrade --edition E --endowment W --key private.pem
//                   --docroot DIR --workspace DIR [--version-path-format FORMAT]
//                   [--passphrase-file FILE]
//   updater-publish prune --keep N --edition E --endowment W --key private.pem
//                   --docroot DIR --workspace DIR [--version-path-format FORMAT]
//                   [--updater PATH] [--passphrase-file FILE]
//   updater-publish --help | --version
//
// The workspace holds, for each edition E and endowment W, the plain text of
// every version file published so far (version.E.W.<n>.txt), its hash list
// (hashes.E.W.<n>.txt) and the first release's template (template.E.W.txt).
// The release builder runs in a staging directory inside the workspace
// (staging.E.W.R<n>/), which stays behind after a failure for inspection and
// is removed after success.
//
// Every version file published carries the binding record on line 4
// (formats/version_binding.h): for=E.W, the digest of its whole text and the
// digest of the previous release's whole plain text (none for release 0),
// and the --expires date when one is given. The tool writes the record itself
// (a builder that wrote one must agree with it) and binds the text.
//
// Order of work, chosen so that players never see a half-published release
// and a failure leaves the document root as it was:
//  1. the served newest version file must decrypt to the workspace's newest
//     plain text (else the two do not belong together), and that text must be
//     bound for E.W (else `upgrade` comes first);
//  2. build, bind and sign in staging; decrypt the signed file with the key's
//     public text and parse it with the updater's own parser;
//  3. put the archives under the packet path (new names that no served version
//     file mentions yet) and a check chain under check names: for the edition
//     "E.check-R<n>", which no player's updater asks for, a copy of every
//     release's version text whose record names that edition, whose line 3
//     names the check copy before it and whose `prev` is that copy's digest,
//     each re-bound and signed; the newest at the version path formatted with
//     the check edition, the older ones beside it (an updater accepts a file
//     of the walk back only when its record names its own edition, so the
//     check run cannot walk through the files bound to E.W);
//  4. with the real updater, bring an empty directory to the served release
//     n-1 (edition E: the walk back through the served chain), then that
//     directory and an empty one to the new release (edition "E.check-R<n>")
//     and compare every file with the installed form of the tree; a check run
//     must then find the directory up to date with the check text's digest;
//  5. only then the new ".enc" and, last, the newest version file are renamed
//     into place; the check chain goes away; a check run against the real
//     edition confirms what players now get.
// Any failure before step 5 removes what steps 3 and 4 put into the document
// root. Every file goes in under a temporary name and is renamed.
//
// A publication holds the lock file workspace/publish.E.W.lock, which names
// its process and lists every file before it goes into the document root.
// Ctrl-C or a termination request (platform/interrupts.h: the handler only
// records) is looked at between the steps and while a child runs (the child
// is then killed): before step 5 it removes what the run put in the document
// root and the staging directory and ends with exit code 130; from step 5 on
// the run goes to its end. A lock whose process is gone (a killed run) is
// taken over after the files it lists and its staging directory are removed
// (only its check copies once its release is served); a lock whose process
// runs refuses the publication. `upgrade` and `prune` hold the same lock.
//
// Before the build: the document root must take a file, --updater-digest and
// --updater-url come together (the first release needs them; a later one
// renews the updater with them: the builder gets the previous text with that
// updater line, while `prev` stays the digest of the text as published), and
// a tree whose files are the last release's is refused with exit code 3
// unless --allow-empty or the release renews the updater. Each
// run of the updater in step 4 may take --verify-limit seconds (by default
// 120 s and 1 s per 10 MiB of the release's archives); a failed run is told
// apart by its time-out, by the updater's instance lock held by another
// updater (its updater.log) and by a key other than the one built into the
// updater (both named by the first 16 hex digits of the SHA-256 of the
// public key text).
//
// --dry-run goes through steps 1 to 4 as a publication does and then takes
// away what step 3 placed instead of step 5: the verification needs the
// server, so the new archives and the check chain are in the document root
// for its time, under names that no served version file mentions (as in
// every publication). The served files and the workspace stay as they were.
//
// `upgrade` re-writes, from the oldest to the newest, line 4 of every plain
// version file of the workspace as a record (prev: the digest of the upgraded
// file before it), gives every packet line its size and the SHA-256 of its
// archive as it lies in the document root, binds and signs each text, writes
// every signed file under a temporary name and then renames them into place,
// the newest version file last; then the workspace gets the upgraded texts.
// A chain that is upgraded already is left as it is.
//
// --plain and --exec name the files installed as they are (besides ".exe"
// and ".dll") and those given the executable bit: ";"-separated patterns
// (archive/install_form.h). The release carries them in its record (`plain`,
// `exec`); a release given neither takes those of the workspace's newest
// release (an empty value drops them). --verify-run runs a program of the
// installed tree with its arguments (split at blanks, no shell) in the
// directory the verification brought to the new release; it must exit 0.
//
// This file holds the options, the build and the order of a publication with
// its messages; tools/publish_internal.h names the other parts.

#include "tools/publish_internal.h"

namespace tools {

// The updater of the build that made this tool (CMake), when it has one.
#ifdef UPDATER_BUILT_UPDATER
const char* const kBuiltUpdater = UPDATER_BUILT_UPDATER;
#else
const char* const kBuiltUpdater = "";
#endif

const char* const kUsage =
    "usage: updater-publish --tree DIR --edition E --endowment W --key PRIVATE.pem\n"
    "         --docroot DIR --packet-url HOST[:PORT]/PATH --workspace DIR\n"
    "         [--server HOST:PORT] [--updater PATH] [--language L] [--expires YYYY-MM-DD[THH:MM:SSZ]]\n"
    "         [--version-path-format /qm24/versions/version.%s.%s.txt.bin]\n"
    "         [--updater-digest HEX --updater-url HOST[:PORT]/PATH/updater]  (first release; later: renews "
    "it)\n"
    "         [--passphrase-file FILE] [--verify-limit SECONDS] [--allow-empty] [--dry-run]\n"
    "         [--plain 'PATTERN;...'] [--exec 'PATTERN;...'] [--verify-run 'PROGRAM ARGS']\n"
    "       updater-publish upgrade --edition E --endowment W --key PRIVATE.pem\n"
    "         --docroot DIR --workspace DIR [--version-path-format FORMAT] [--passphrase-file FILE]\n"
    "       updater-publish prune --keep N --edition E --endowment W --key PRIVATE.pem\n"
    "         --docroot DIR --workspace DIR [--version-path-format FORMAT] [--updater PATH]\n"
    "       updater-publish --help | --version\n"
    "An encrypted key takes its passphrase from the first line of --passphrase-file,\n"
    "else it is asked at the terminal.\n"
    "Each run of the updater that verifies the release may take --verify-limit seconds (by default\n"
    "120 and 1 more for every 10 MiB of the release's archives).\n"
    "Exit codes: 0 published, 1 refused or failed, 2 usage, 3 the tree is the last release unchanged\n"
    "(--allow-empty publishes it all the same), 130 interrupted (what the run had put in the document\n"
    "root is removed again).\n";

// `flags`: the options that take no value.
bool Publisher::readOptions(int argc, char** argv, int first, const std::set<std::string>& known,
                            const std::set<std::string>& flags) {
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    if (word.rfind("--", 0) == 0 && flags.count(word.substr(2)) != 0) {
      args.values[word.substr(2)] = "yes";
      continue;
    }
    if (word.rfind("--", 0) != 0 || i + 1 >= argc) return fail(Status::kPublishUnexpectedArgument, {word});
    args.values[word.substr(2)] = argv[++i];
  }
  for (const auto& [name, value] : args.values) {
    if (known.count(name) == 0 && flags.count(name) == 0) return fail(Status::kPublishUnknownOption, {name});
  }
  return true;
}

bool Publisher::readKey() {
  std::string keyPath;
  if (!required("key", keyPath)) return false;
  if (!fs::exists(keyPath)) return fail(Status::kPublishKeyMissing, {keyPath});
  app::Report why;
  if (!readPrivateKey(keyPath, args.get("passphrase-file"), key, why)) {
    printReport(why);
    return fail(Status::kPublishKeyUnreadable, {keyPath});
  }
  publicText = publicKeyText(key);
  return publicText.size() == 200 || fail(Status::kPublishKeyUnfit);
}

bool Publisher::readArguments(int argc, char** argv) {
  if (!readOptions(argc, argv, 1,
                   {"tree", "edition", "endowment", "key", "docroot", "packet-url", "workspace", "server",
                    "updater", "version-path-format", "language", "updater-digest", "updater-url", "expires",
                    "passphrase-file", "verify-limit", "plain", "exec", "verify-run"},
                   {"allow-empty", "dry-run"}) ||
      !required("tree", tree) || !required("edition", edition) || !required("endowment", endowment) ||
      !required("docroot", docroot) || !required("workspace", workspace) ||
      !required("packet-url", packetUrl)) {
    return false;
  }
  while (!packetUrl.empty() && packetUrl.back() == '/') packetUrl.pop_back();
  if (packetUrl.find("://") != std::string::npos) return fail(Status::kPublishPacketUrlScheme);
  const std::size_t slash = packetUrl.find('/');
  if (slash == std::string::npos || slash == 0) return fail(Status::kPublishPacketUrlParts);
  packetDirectory = packetUrl.substr(slash);
  // The updater asks its built-in host; test and demo builds take the port
  // from the environment, a release build has it built in as well.
  const std::string server = args.get("server", packetUrl.substr(0, slash));
  const std::size_t colon = server.rfind(':');
  serverPort = colon == std::string::npos ? "80" : server.substr(colon + 1);
  const std::string asked = std::string(settings::primaryHost) + ":" +
                            (settings::allowPortOverride ? serverPort : std::to_string(settings::serverPort));
  serverAddress = asked;
  if (!args.get("server").empty() && args.get("server") != asked) {
    return fail(Status::kPublishServerMismatch, {asked, args.get("server")});
  }
  versionFormat = args.get("version-path-format", "/qm24/versions/version.%s.%s.txt.bin");
  language = args.get("language", "en");
  expires = args.get("expires");
  if (!expires.empty()) {
    std::int64_t at = 0;
    if (!binding::parseUtcDate(expires, at)) return fail(Status::kPublishExpiresNoDate, {expires});
    if (at <= nowSeconds()) return fail(Status::kPublishExpiresPassed, {expires});
  }
  if (!fs::is_directory(docroot)) return fail(Status::kPublishDocrootNotDirectory, {docroot.string()});
  // Found now rather than after the build.
  const fs::path probe =
      docroot / (".updater-publish." + std::to_string(platform::currentProcessId()) + ".probe");
  if (!platform::writeWholeFile(probe.string(), "")) {
    return fail(Status::kPublishDocrootNotWritable, {docroot.string(), "no file can be created there"});
  }
  std::error_code ignored;
  fs::remove(probe, ignored);
  allowEmpty = !args.get("allow-empty").empty();
  dryRun = !args.get("dry-run").empty();
  const std::string limit = args.get("verify-limit");
  if (!limit.empty()) {
    if (limit.size() > 7 || limit.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(limit.c_str()) < 1) {
      return fail(Status::kPublishVerifyLimit, {limit});
    }
    verifyLimit = std::atoi(limit.c_str());
  }
  return readInstallOptions() && findUpdater() && readKey();
}

// --updater, else the updater beside the tool, else the one of the build
// that made the tool.
bool Publisher::findUpdater() {
  updater = args.get("updater");
  if (updater.empty()) updater = fs::canonical("/proc/self/exe").parent_path() / "updater";
  if (!fs::exists(updater) && *kBuiltUpdater != 0) updater = kBuiltUpdater;
  if (!fs::exists(updater)) {
    updater = fs::canonical("/proc/self/exe").parent_path().parent_path() / "shell" / "updater";
  }
  if (!fs::exists(updater)) return fail(Status::kPublishUpdaterNotFound);
  updater = fs::absolute(updater);
  return true;
}

// --plain, --exec (else the workspace's newest release's) and --verify-run.
bool Publisher::readInstallOptions() {
  int newest = -1;
  while (fs::exists(workspace / plainName(newest + 1))) ++newest;
  if (newest >= 0) {
    std::string text;
    binding::Record record;
    if (!readText(workspace / plainName(newest), text, failure)) return false;
    if (binding::readRecord(lineOf(text, 4), record) == binding::RecordRead::Valid) {
      previousPatterns = record.patterns;
      patterns = record.patterns;
    }
  }
  if (args.values.count("plain") != 0 && !archive::readPatternList(args.get("plain"), patterns.plain)) {
    return fail(Status::kPublishPatternsUnfit, {"plain", args.get("plain")});
  }
  if (args.values.count("exec") != 0 && !archive::readPatternList(args.get("exec"), patterns.executable)) {
    return fail(Status::kPublishPatternsUnfit, {"exec", args.get("exec")});
  }
  const std::string command = args.get("verify-run");
  verifyRun.clear();
  for (std::size_t at = 0; at < command.size();) {
    const std::size_t end = std::min(command.find(' ', at), command.size());
    if (end > at) verifyRun.push_back(command.substr(at, end - at));
    at = end + 1;
  }
  if (args.values.count("verify-run") != 0 && (verifyRun.empty() || !formats::isSafeGamePath(verifyRun[0]))) {
    return fail(Status::kPublishVerifyRunUnfit, {command});
  }
  return true;
}

// The previous release from the workspace, checked against what the
// document root serves.
bool Publisher::findPrevious() {
  fs::create_directories(workspace);
  int previous = -1;
  while (fs::exists(workspace / plainName(previous + 1)) && fs::exists(workspace / hashName(previous + 1))) {
    ++previous;
  }
  number = previous + 1;
  tag = "R" + std::to_string(number);
  checkEdition = edition + ".check-" + tag;
  std::string newestPath;
  if (!versionPath(versionFormat, edition, endowment, newestPath, failure)) return false;
  const fs::path newest = inDocroot(newestPath);
  if (previous < 0) {
    if (fs::exists(newest)) {
      return fail(Status::kPublishServedWithoutWorkspace, {newest.string(), workspace.string(), base()});
    }
    const std::string digest = args.get("updater-digest");
    const std::string url = args.get("updater-url");
    if (!updaterLineFits(digest, url)) {
      return fail(Status::kPublishFirstReleaseUpdater, {base()});
    }
    return writeText(workspace / ("template." + base() + ".txt"),
                     "MagicVersionFile\r\n" + digest + " " + url + "\r\n", failure);
  }
  const bool digestGiven = args.values.count("updater-digest") != 0;
  if (digestGiven || args.values.count("updater-url") != 0) {
    const std::string digest = args.get("updater-digest");
    const std::string url = args.get("updater-url");
    if (!digestGiven || args.values.count("updater-url") == 0 || !updaterLineFits(digest, url)) {
      return fail(Status::kPublishUpdaterRenewal, {std::to_string(number), std::to_string(previous)});
    }
    renewedUpdaterLine = digest + " " + url;
  }
  if (!fs::exists(newest)) {
    return fail(Status::kPublishWorkspaceWithoutServed, {std::to_string(previous), base(), newest.string()});
  }
  std::string servedSigned, kept;
  if (!readText(newest, servedSigned, failure)) return false;
  const std::string served = decryptVersionFile(servedSigned, publicText);
  if (!readText(workspace / plainName(previous), kept, failure)) return false;
  if (served.rfind("MagicVersionFile\r\n", 0) != 0)
    return fail(Status::kPublishServedOtherKey, {newest.string()});
  if (served != kept) {
    return fail(Status::kPublishServedOtherRelease,
                {newest.string(), std::to_string(previous), workspace.string()});
  }
  if (!isBoundFor(kept, base()))
    return fail(Status::kPublishServedUnbound, {std::to_string(previous), base()});
  previousDigest = binding::textDigest(kept);
  if (renewedUpdaterLine == lineOf(kept, 1)) renewedUpdaterLine.clear();
  const fs::path older = newest.parent_path() / (plainName(previous) + ".enc");
  if (!fs::exists(older)) return fail(Status::kPublishOlderMissing, {older.string(), std::to_string(number)});
  for (const PacketLine& packet : packetsOf(kept)) {
    const fs::path archive = inDocroot(packetDirectory) / packet.file;
    if (!fs::exists(archive) || (long long)fs::file_size(archive) != packet.size) {
      return fail(Status::kPublishArchiveMissing,
                  {archive.string(), std::to_string(previous), std::to_string(packet.size)});
    }
  }
  return true;
}

// Release mode of the executable in the staging directory. It ends with
// exit code 4 whatever happened, so the files and standard error tell.
bool Publisher::build() {
  journal = {"release " + std::to_string(number), "staging " + staging().string()};
  if (!writeLock()) return false;
  std::error_code error;
  fs::remove_all(staging(), error);
  fs::create_directories(staging() / "archives");
  std::string oldVersion = "template." + base() + ".txt";
  std::string oldHashes;
  if (number > 0) {
    oldVersion = plainName(number - 1);
    oldHashes = hashName(number - 1);
    fs::copy_file(workspace / oldHashes, staging() / oldHashes);
  }
  fs::copy_file(workspace / oldVersion, staging() / oldVersion);
  stagedPreviousDigest = previousDigest;
  if (!renewedUpdaterLine.empty()) {
    // The builder takes the updater line from the previous text; the
    // release's `prev` stays the digest of that text as it was published.
    std::string previousText;
    if (!readText(staging() / oldVersion, previousText, failure) ||
        !replaceLine(previousText, 1, renewedUpdaterLine, failure) ||
        !writeText(staging() / oldVersion, previousText, failure)) {
      return false;
    }
    stagedPreviousDigest = binding::textDigest(previousText);
  }
  std::string source = tree.string();
  if (source.back() != '/') source += '/';
  std::vector<std::string> words = {updater.string(), "-language",
                                    language,         "-edition",
                                    edition,          "-endowment",
                                    endowment,        "-release",
                                    "-old_version",   oldVersion,
                                    "-old_hashes",    oldHashes,
                                    "-new_version",   plainName(number),
                                    "-new_hashes",    hashName(number),
                                    "-source",        source,
                                    "-target",        (staging() / "archives").string() + "/",
                                    "-tag",           tag,
                                    "-url",           packetUrl};
  if (!expires.empty()) words.insert(words.end(), {"-expires", expires});
  if (!patterns.plain.empty())
    words.insert(words.end(), {"-plain", archive::patternListText(patterns.plain)});
  if (!patterns.executable.empty()) {
    words.insert(words.end(), {"-exec", archive::patternListText(patterns.executable)});
  }
  Run run;
  std::string text;
  if (!runProgram(words, staging(), {}, run, failure, 600 * 24, true, "build") ||
      !readIfExists(staging() / plainName(number), text, failure)) {
    return false;
  }
  if (run.exitCode != 4 || !run.err.empty() || !run.out.empty() ||
      text.rfind("MagicVersionFile\r\n", 0) != 0 || !fs::exists(staging() / hashName(number)) ||
      !fs::exists(staging() / "archives" / (tag + "_patch.gar"))) {
    return fail(Status::kPublishBuildFailed,
                {std::to_string(number), std::to_string(run.exitCode), run.err + run.out});
  }
  return true;
}

// Line 4 of the built text becomes the release's binding record. A record
// the builder wrote itself must name the same edition, previous text (the
// staged one, with a renewed updater's line) and expiry; the record written
// here chains to the previous text as published.
bool Publisher::bindRelease() {
  const fs::path file = staging() / plainName(number);
  std::string built;
  if (!readText(file, built, failure)) return false;
  const std::string line = lineOf(built, 4);
  binding::Record record;
  const binding::RecordRead read = binding::readRecord(line, record);
  std::int64_t expiresAt = 0;
  const bool hasExpires = !expires.empty() && binding::parseUtcDate(expires, expiresAt);
  if (read == binding::RecordRead::Malformed ||
      (read == binding::RecordRead::Valid &&
       (record.forName != base() || (number > 0 && record.prev != stagedPreviousDigest) ||
        record.hasExpires != hasExpires || record.expiresAt != expiresAt))) {
    return fail(Status::kPublishBuilderRecord,
                {line, std::to_string(number), base(),
                 number > 0 ? " and release " + std::to_string(number - 1) : std::string(),
                 expires.empty() ? std::string() : " with --expires " + expires});
  }
  if (read == binding::RecordRead::Valid && !(record.patterns == patterns)) {
    return fail(Status::kPublishPatternsDiffer,
                {std::to_string(number), archive::patternListText(patterns.plain),
                 archive::patternListText(patterns.executable), line});
  }
  std::string bound = built;
  return bindTextFor(bound, base(), previousDigest, expires, failure, patterns) &&
         writeText(file, bound, failure);
}

// Signs the new version file and reads it back as the updater will.
bool Publisher::sign() {
  std::string text, signedText;
  if (!readText(staging() / plainName(number), text, failure)) return false;
  app::Report why;
  if (!encryptVersionFile(key, text, signedText, why)) {
    printReport(why);
    return fail(Status::kPublishSigningReleaseFailed);
  }
  if (!writeText(staging() / (plainName(number) + ".enc"), signedText, failure)) return false;
  const std::string back = decryptVersionFile(signedText, publicText);
  std::vector<PacketEntry> packets;
  const VersionRecord record = readVersionText(back.c_str(), packets);
  const std::string previous = number == 0 ? "" : plainName(number - 1) + ".enc";
  if (back != text || record.failed || record.updateNumber != number ||
      record.previousVersionName != previous) {
    return fail(Status::kPublishSignedReadBack,
                {std::to_string(number), std::to_string(back.size()), std::to_string(text.size())});
  }
  // The updater that line 1 names: a player whose updater differs fetches
  // it, so a served file with another digest would be fetched again and
  // again.
  const std::size_t slash = record.updaterUrl.find('/');
  if (slash != std::string::npos) {
    const fs::path served = inDocroot(record.updaterUrl.substr(slash));
    if (!fs::exists(served)) {
      notes.push_back("the updater " + record.updaterUrl + " is not in the document root (" +
                      served.string() + "); players whose updater differs cannot fetch it");
    } else {
      std::string bytes;
      if (!readText(served, bytes, failure)) return false;
      if (sha256Hex(bytes) != record.updaterDigest) {
        return fail(Status::kPublishServedUpdaterDigest, {served.string(), record.updaterDigest});
      }
    }
  }
  return true;
}

// An unchanged tree is no release, unless --allow-empty asks for one or the
// release renews the updater.
bool Publisher::refuseUnchanged(const std::vector<TreeFile>& files) {
  if (number == 0 || allowEmpty || !renewedUpdaterLine.empty()) return true;
  std::map<std::string, std::string> old, now;
  if (!readHashList(workspace / hashName(number - 1), old, failure)) return false;
  for (const TreeFile& file : files) now[file.name] = file.installed;
  if (old != now) return true;
  exitCode = 3;
  return fail(Status::kPublishUnchanged, {std::to_string(number - 1), std::to_string(number)});
}

int Publisher::publishRelease(int argc, char** argv) {
  std::vector<TreeFile> files;
  std::string text;
  if (!readArguments(argc, argv) || !checkpoint("reading the tree", "tree") ||
      !readTree(tree, files, failure, patterns) || !takeLock() || !findPrevious() ||
      !refuseUnchanged(files) || !checkpoint("building", "build") || !build() || !bindRelease() ||
      !checkpoint("signing", "sign") || !sign() || !readText(staging() / plainName(number), text, failure)) {
    return exitCode;
  }

  std::map<std::string, std::string> expected;
  for (const TreeFile& file : files) expected[file.name] = file.installed;
  std::map<std::string, std::string> hashes;
  if (!readHashList(staging() / hashName(number), hashes, failure)) return 1;
  if (hashes != expected) {
    fail(Status::kPublishHashListDiffers,
         {(staging() / hashName(number)).string(), compareFiles(hashes, expected)});
    return 1;
  }

  std::string newestPath, checkPath;
  if (!versionPath(versionFormat, edition, endowment, newestPath, failure) ||
      !versionPath(versionFormat, checkEdition, endowment, checkPath, failure)) {
    return 1;
  }
  const fs::path newest = inDocroot(newestPath);
  const fs::path checkFile = inDocroot(checkPath);
  const fs::path archiveDirectory = inDocroot(packetDirectory);
  if (checkFile.parent_path() != newest.parent_path()) {
    fail(Status::kPublishCheckNameApart);
    return 1;
  }
  const std::vector<PacketLine> packets = packetsOf(text);
  for (const PacketLine& packet : packets) releaseBytes += packet.size;
  if (!placeAndVerify(text, expected, packets, newest, checkFile, archiveDirectory)) {
    undo();
    return 1;
  }
  if (dryRun) {
    // What the verification placed (the new archives and the check chain,
    // under names no served version file mentions) goes again; the served
    // files and the workspace's releases were never touched.
    undo();
    progress().finish();
    std::printf(
        "dry run: release %d (tag %s) of %s built and verified by %s from %s; nothing was published "
        "and the document root is as it was\n",
        number, tag.c_str(), base().c_str(), updater.filename().c_str(), serverAddress.c_str());
    std::printf("a new installation would download %lld bytes\n", releaseBytes);
    std::error_code error;
    fs::remove_all(staging(), error);
    return 0;
  }
  // The new release goes live here; an interruption from now on waits.
  runState().live = true;
  std::error_code error;
  for (const fs::path& checkCopy : checkCopies) fs::remove(checkCopy, error);
  if (!placeFile(staging() / (plainName(number) + ".enc"), newest, failure) ||
      !placeFile(staging() / plainName(number), workspace / plainName(number), failure) ||
      !placeFile(staging() / hashName(number), workspace / hashName(number), failure) ||
      !checkUpToDate(staging() / "verify" / "empty", edition, text)) {
    return 1;
  }

  for (const PacketLine& packet : packets) wentWhere.push_back((archiveDirectory / packet.file).string());
  wentWhere.push_back((newest.parent_path() / (plainName(number) + ".enc")).string());
  wentWhere.push_back(newest.string() + "  (newest, written last)");
  progress().finish();
  notePatternChange();
  if (!summary(files, packets, archiveDirectory)) return 1;
  fs::remove_all(staging(), error);
  return 0;
}

// A player more than one release behind brings the game forward patch by
// patch, every patch installed in the form the newest release's patterns
// give; a patch digested when its files had another form is refused
// there. Names the older patches that now hold such files, and tells when
// the executable patterns change.
// The release is live by then: a text that cannot be read is passed over.
void Publisher::notePatternChange() {
  if (number < 1 || patterns == previousPatterns) return;
  // The updater installs what differs by digest; the bit alone changes none.
  if (patterns.executable != previousPatterns.executable) {
    notes.push_back(
        "the executable patterns changed: a file whose bit they change gets it on players' "
        "disks only when its content or form changes too, or in a new installation");
  }
  std::string releases, example;
  for (int n = 1; n < number; ++n) {
    std::string text;
    app::Report unread;
    if (!readText(workspace / plainName(n), text, unread)) continue;
    binding::Record record;
    binding::readRecord(lineOf(text, 4), record);
    std::vector<PacketEntry> packets;
    readVersionText(text.c_str(), packets);
    for (const PacketEntry& packet : packets) {
      if (packet.index != 0) continue;
      for (const std::string& file : packet.files) {
        const archive::FileForm then = archive::installedFormOf(record.patterns, file);
        if (then.plain == archive::installedFormOf(patterns, file).plain) continue;
        releases += (releases.empty() ? "" : ", ") + std::to_string(n);
        if (example.empty()) example = file;
        break;
      }
    }
  }
  if (!releases.empty()) {
    notes.push_back("the install patterns changed: the patches of release " + releases + " hold files (" +
                    example + ") the new patterns install in another form; a player at a release before " +
                    "such a patch cannot update patch by patch (the updater refuses it) and needs a new "
                    "installation");
  }
}

bool Publisher::summary(const std::vector<TreeFile>& files, const std::vector<PacketLine>& packets,
                        const fs::path& archiveDirectory) {
  std::map<std::string, std::string> old;
  if (number > 0 && !readHashList(workspace / hashName(number - 1), old, failure)) return false;
  int changed = 0, added = 0, unchanged = 0;
  for (const TreeFile& file : files) {
    auto found = old.find(file.name);
    if (found == old.end()) {
      ++added;
    } else if (found->second != file.installed) {
      ++changed;
    } else {
      ++unchanged;
    }
  }
  std::set<std::string> now;
  for (const TreeFile& file : files) now.insert(file.name);
  int removed = 0;
  for (const auto& [name, digest] : old) removed += now.count(name) == 0 ? 1 : 0;
  std::printf("published release %d (tag %s) of %s\n", number, tag.c_str(), base().c_str());
  std::printf(
      "line 4: bound for %s, %s%s\n", base().c_str(),
      number > 0 ? ("chained to release " + std::to_string(number - 1)).c_str() : "the first of the chain",
      expires.empty() ? "" : (", expires " + expires).c_str());
  if (!renewedUpdaterLine.empty()) {
    std::printf(
        "the release renews the updater: %s (an updater with another digest fetches it and restarts "
        "into it first)\n",
        renewedUpdaterLine.c_str());
  }
  std::printf("files: %d changed, %d added, %d unchanged, %d no longer in the tree%s\n", changed, added,
              unchanged, removed,
              removed > 0 ? " (the updater removes no files: they stay on players' disks)" : "");
  long long patchSize = 0, all = 0;
  std::printf("archives:\n");
  for (const PacketLine& packet : packets) {
    std::printf("  %-28s %12lld bytes\n", packet.file.c_str(), packet.size);
    if (packet.file == tag + "_patch.gar") patchSize = packet.size;
    all += packet.size;
  }
  if (number > 0) {
    // A new installation walks the chain back to release 0, finds no
    // release on its disk and takes every packet of the newest.
    std::printf("a player at release %d downloads %lld bytes (the patch); a new installation %lld bytes\n",
                number - 1, patchSize, all);
  } else {
    std::printf("a new installation downloads %lld bytes\n", all);
  }
  std::printf("verified: an empty directory%s brought to release %d by %s from %s\n",
              number > 0 ? (" and one at release " + std::to_string(number - 1)).c_str() : "", number,
              updater.filename().c_str(), serverAddress.c_str());
  std::printf("written:\n");
  for (const std::string& path : wentWhere) std::printf("  %s\n", path.c_str());
  std::printf("kept in the workspace: %s, %s\n", (workspace / plainName(number)).c_str(),
              (workspace / hashName(number)).c_str());
  for (const std::string& note : notes) std::printf("note: %s\n", note.c_str());
  (void)archiveDirectory;
  return true;
}

}  // namespace tools

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::fputs(tools::kUsage, stdout);
      return 0;
    }
    if (std::string(argv[i]) == "--version") {
      std::printf("updater-publish %s\n", UPDATER_PROJECT_VERSION);
      return 0;
    }
  }
  if (argc < 2) {
    std::fputs(tools::kUsage, stderr);
    return 2;
  }
  tools::Publisher publisher;
  int code = 1;
  try {
    const std::string command = argv[1];
    code = command == "upgrade" ? publisher.upgrade(argc, argv)
           : command == "prune" ? publisher.prune(argc, argv)
                                : publisher.publish(argc, argv);
    if (!publisher.failure.ok()) {
      tools::progress().finish();
      std::fprintf(stderr, "updater-publish: %s\n", publisher.failure.text().c_str());
    }
  } catch (const std::exception& failure) {
    // The standard library's own failures (of the file system, of memory).
    tools::progress().finish();
    std::fprintf(stderr, "updater-publish: %s\n", failure.what());
    publisher.undo();
  }
  publisher.releaseLock();
  if (publisher.key != nullptr) EVP_PKEY_free(publisher.key);
  return code;
}
