// updater-publish: the verification of a release: the check chain and the
// runs of the real updater against the document root.
#include "tools/publish_internal.h"

namespace tools {

// The signed form of a version text, decrypted again as the updater does
// it and compared.
bool Publisher::signText(const std::string& text, std::string& signedText) {
  app::Report why;
  if (!encryptVersionFile(key, text, signedText, why)) {
    printReport(why);
    return fail(Status::kPublishSigningFailed);
  }
  const std::string back = decryptVersionFile(signedText, publicText);
  if (back != text) {
    return fail(Status::kPublishSignedCopyDiffers,
                {std::to_string(back.size()), std::to_string(text.size())});
  }
  return true;
}

// The check chain (step 3): for each release 0 to the new one, its text
// with the record naming the check edition, line 3 the check copy before
// it and `prev` that copy's digest; bound and signed.
bool Publisher::checkChain(const std::string& newestText, std::vector<std::string>& texts) {
  texts.clear();
  std::string prev;
  for (int n = 0; n <= number; ++n) {
    std::string text = newestText;
    if (n < number && !readText(workspace / plainName(n), text, failure)) return false;
    if (n > 0 && !replaceLine(text, 3, checkName(n - 1), failure)) return false;
    binding::Record own;
    binding::readRecord(lineOf(text, 4), own);
    if (!bindTextFor(text, checkBase(), prev, fieldOf(lineOf(text, 4), "expires"), failure, own.patterns))
      return false;
    prev = binding::textDigest(text);
    texts.push_back(text);
  }
  return true;
}

// The seconds a verification run of the updater may take: --verify-limit,
// else 120 s and 1 s for every 10 MiB of the release's archives.
int Publisher::verifySeconds() const {
  return verifyLimit > 0 ? verifyLimit : 120 + int(releaseBytes / (10LL * 1024 * 1024));
}

bool Publisher::runUpdater(const fs::path& game, const std::string& asEdition, bool check, Run& run) {
  progress().step("verifying: " + std::string(check ? "a check run" : "an update run") + " in " +
                  game.filename().string() + " as " + asEdition);
  std::vector<std::string> words = {updater.string(), "-language",  language,  "-edition",
                                    asEdition,        "-endowment", endowment, "-nohash"};
  if (check) {
    words.push_back("-check");
  } else {
    words.insert(words.end(), {"-execute", "/bin/true"});
  }
  return runProgram(words, game, {{"UPDATER_SERVER_PORT", serverPort}}, run, failure, verifySeconds(), false,
                    "verify");
}

// Why a verification run of the updater failed, when its output and
// updater.log tell more than the files it left: its time limit, the
// updater's instance lock held by another updater, or a key other than
// the one the updater was built with. False with the failure then.
bool Publisher::explainFailedRun(const fs::path& game, const Run& run, const std::string& what) {
  if (run.timedOut) {
    return fail(Status::kPublishStepTimedOut, {"the updater's run in " + game.string() + " (" + what + ")",
                                               std::to_string(verifySeconds())});
  }
  std::string log;
  platform::readWholeFile((game / "updater.log").string(), log);
  if ((run.out + run.err + log).find("Another engine::Updater is still running") != std::string::npos) {
    std::string name;
    for (const char16_t* c = settings::mutexName; *c != 0; ++c) name += *c < 0x80 ? char(*c) : '?';
    return fail(Status::kPublishUpdaterInstanceHeld, {game.string(), name});
  }
  const std::string built = updaterKeyText();
  if (!built.empty() && built != publicText) {
    return fail(Status::kPublishKeyMismatch, {updater.string(), fingerprint(built), fingerprint(publicText)});
  }
  return true;
}

// The public key text built into the updater executable (200 Base64
// characters of an "ssh-rsa" key); empty when it cannot be found.
std::string Publisher::updaterKeyText() const {
  std::string bytes;
  if (!platform::readWholeFile(updater.string(), bytes)) return std::string();
  static const std::string kStart = "AAAAB3NzaC1yc2E";  // "ssh-rsa" in Base64
  for (std::size_t at = bytes.find(kStart); at != std::string::npos; at = bytes.find(kStart, at + 1)) {
    if (at + 200 > bytes.size()) break;
    const std::string candidate = bytes.substr(at, 200);
    const bool base64 =
        candidate.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
        std::string::npos;
    const bool ends = at + 200 == bytes.size() || bytes[at + 200] == '\0';
    if (base64 && ends) return candidate;
  }
  return std::string();
}

// The short form of a key: the first 16 hex digits of the SHA-256 of its text.
std::string Publisher::fingerprint(const std::string& keyText) {
  return "SHA256:" + sha256Hex(keyText).substr(0, 16);
}

// Brings `game` to the release that `asEdition` serves; stops unless every
// file then equals `expected`.
bool Publisher::update(const fs::path& game, const std::string& asEdition,
                       const std::map<std::string, std::string>& expected, const std::string& what,
                       const std::set<std::string>& leftBehind) {
  Run run;
  if (!runUpdater(game, asEdition, false, run)) return false;
  const std::set<std::string> marks = {installation().markFileName(), checkInstallation().markFileName()};
  std::map<std::string, std::string> got;
  if (!readGameDirectory(game, marks, got, failure)) return false;
  const std::string differences = compareFiles(got, expected, leftBehind);
  if (run.out.find("set versionhash ") == std::string::npos || !differences.empty()) {
    if (!explainFailedRun(game, run, what)) return false;
    std::string log;
    if (!readIfExists(game / "updater.log", log, failure)) return false;
    return fail(Status::kPublishUpdateUnverified,
                {what, game.string(), differences, run.err + run.out + log});
  }
  return true;
}

std::string Publisher::md5Hex(const std::string& text) {
  std::uint8_t digest[16];
  crypto::md5OfBuffer(text.data(), text.size(), digest);
  return crypto::bytesToHex(digest, 16);
}

// --verify-run in a directory the updater brought to the new release: the
// program of the tree must run and exit 0.
bool Publisher::runVerifyCommand(const fs::path& game) {
  if (verifyRun.empty()) return true;
  std::string command;
  for (const std::string& word : verifyRun) command += (command.empty() ? "" : " ") + word;
  progress().step("verifying: " + command + " in " + game.filename().string());
  std::vector<std::string> words = verifyRun;
  words[0] = (game / verifyRun[0]).string();
  Run run;
  app::Report notStarted;
  std::string outcome;
  if (!runProgram(words, game, {}, run, notStarted)) {
    outcome = "could not be started";
  } else if (run.err.rfind("(stopped after ", 0) == 0) {
    outcome = "did not end within the verification's limit";
  } else if (run.exitCode != 0) {
    outcome = "exited with " + std::to_string(run.exitCode);
  } else {
    return true;
  }
  // Its first ten lines.
  const std::string output = run.out + run.err;
  std::size_t at = 0;
  for (int n = 0; n < 10 && at < output.size(); ++n) at = std::min(output.find('\n', at), output.size()) + 1;
  return fail(Status::kPublishVerifyRunFailed,
              {command, game.string(), outcome, output.substr(0, std::min(at, output.size()))});
}

// `text`: the newest version text that `asEdition` is served.
bool Publisher::checkUpToDate(const fs::path& game, const std::string& asEdition, const std::string& text) {
  Run run;
  if (!runUpdater(game, asEdition, true, run)) return false;
  if (run.exitCode != 0 || run.out.find(md5Hex(text)) == std::string::npos) {
    if (!explainFailedRun(game, run, "a check run")) return false;
    return fail(Status::kPublishCheckUnverified,
                {game.string(), std::to_string(number), std::to_string(run.exitCode), run.err + run.out});
  }
  return true;
}

// Steps 3 and 4: the archives and the check chain in the document root,
// the runs of the real updater, and the new release's ".enc" beside the
// version file. What it placed stays for the caller to undo on failure.
bool Publisher::placeAndVerify(const std::string& text, const std::map<std::string, std::string>& expected,
                               const std::vector<PacketLine>& packets, const fs::path& newest,
                               const fs::path& checkFile, const fs::path& archiveDirectory) {
  for (const PacketLine& packet : packets) {
    if (!place(staging() / "archives" / packet.file, archiveDirectory / packet.file)) return false;
  }
  if (!checkpoint("placing the check chain", "place")) return false;
  std::vector<std::string> chain(static_cast<std::size_t>(number));
  for (int n = 0; n < number; ++n) {
    if (!readText(workspace / plainName(n), chain[std::size_t(n)], failure)) return false;
  }
  chain.push_back(text);
  std::vector<std::string> checkTexts;
  if (!expectAccepted(chain, base(), "the bound chain of release " + std::to_string(number), failure) ||
      !checkChain(text, checkTexts) || !expectAccepted(checkTexts, checkBase(), "the check chain", failure)) {
    return false;
  }
  for (int n = 0; n <= number; ++n) {
    const fs::path signedCopy = staging() / ("check." + std::to_string(n) + ".enc");
    std::string signedText;
    if (!signText(checkTexts[std::size_t(n)], signedText) || !writeText(signedCopy, signedText, failure)) {
      return false;
    }
    const fs::path checkCopy = n < number ? newest.parent_path() / checkName(n) : checkFile;
    if (!place(signedCopy, checkCopy)) return false;
    checkCopies.push_back(checkCopy);
  }

  const fs::path scratch = staging() / "verify";
  if (!checkpoint("verifying with the updater", "")) return false;
  if (number > 0) {
    fs::create_directories(scratch / "previous");
    std::map<std::string, std::string> old;
    if (!readHashList(workspace / hashName(number - 1), old, failure)) return false;
    std::set<std::string> gone;
    for (const auto& [name, digest] : old) {
      if (expected.count(name) == 0) gone.insert(name);
    }
    if (!update(scratch / "previous", edition, old,
                "an empty directory to the served release " + std::to_string(number - 1)) ||
        !update(scratch / "previous", checkEdition, expected,
                "a directory at release " + std::to_string(number - 1), gone)) {
      return false;
    }
    std::string log;
    if (!readIfExists(scratch / "previous" / "updater.log", log, failure)) return false;
    if (log.find("_install_") != std::string::npos) {
      return fail(Status::kPublishNotPatchAlone,
                  {std::to_string(number - 1), (scratch / "previous").string()});
    }
  }
  fs::create_directories(scratch / "empty");
  return update(scratch / "empty", checkEdition, expected, "an empty directory") &&
         runVerifyCommand(scratch / "empty") &&
         checkUpToDate(scratch / "empty", checkEdition, checkTexts.back()) &&
         place(staging() / (plainName(number) + ".enc"), newest.parent_path() / (plainName(number) + ".enc"));
}

}  // namespace tools
