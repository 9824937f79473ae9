// updater-publish upgrade: binds and signs again a chain published before
// line 4 carried the binding record.
#include "tools/publish_internal.h"

namespace tools {

// The plain text of every release in the workspace, oldest first; a
// workspace without release 0 is refused.
bool Publisher::readWorkspaceChain(std::vector<std::string>& plain) {
  while (fs::exists(workspace / plainName(int(plain.size())))) {
    std::string text;
    if (!readText(workspace / plainName(int(plain.size())), text, failure)) return false;
    plain.push_back(text);
  }
  if (plain.empty()) return fail(Status::kPublishUpgradeNoChain, {workspace.string(), base(), plainName(0)});
  return true;
}

// ------------------------------------------------------------ upgrade
// A packet header line with its archive's size (3rd token) and SHA-256
// (4th) from the archive in the document root; present tokens must agree
// with it. `added` counts the lines that gained a token.
bool Publisher::packetHeaderWithTokens(const std::string& line, int release, int& added,
                                       std::string& rebuilt) {
  std::vector<std::string> tokens;
  for (std::string_view token : blankSeparatedTokens(line)) tokens.emplace_back(token);
  const std::string where = "release " + std::to_string(release) + " of the workspace";
  const std::size_t slash = tokens.size() < 2 ? std::string::npos : tokens[1].find('/');
  if (slash == std::string::npos) return fail(Status::kPublishUpgradeNoArchiveUrl, {where, line});
  const fs::path archive = docroot / tokens[1].substr(slash + 1);
  std::error_code error;
  if (!fs::is_regular_file(archive, error)) {
    return fail(Status::kPublishUpgradeArchiveMissing, {archive.string(), tokens[1], where});
  }
  const std::string size = std::to_string(fs::file_size(archive));
  if (tokens.size() >= 3 && tokens[2] != size) {
    return fail(Status::kPublishUpgradeArchiveSize, {archive.string(), size, where, tokens[2]});
  }
  const std::string digest = crypto::digestToHex(crypto::sha256OfFile(archive.c_str()));
  if (digest.size() != 64) return fail(Status::kPublishUpgradeArchiveUnreadable, {archive.string()});
  if (tokens.size() >= 4 && tokens[3] != digest) {
    return fail(Status::kPublishUpgradeArchiveDigest, {archive.string(), tokens[3], where});
  }
  rebuilt = line;
  if (tokens.size() >= 4) return true;
  tokens.resize(4);
  tokens[2] = size;
  tokens[3] = digest;
  ++added;
  rebuilt = tokens[0];
  for (std::size_t i = 1; i < tokens.size(); ++i) rebuilt += " " + tokens[i];
  return true;
}

// The text with every packet header line given its archive's tokens.
bool Publisher::withArchiveTokens(const std::string& text, int release, int& added, std::string& result) {
  result.clear();
  return forEachLine(text, [&](const std::string& line, const std::string& ending, bool header) {
    std::string rebuilt = line;
    if (header && !packetHeaderWithTokens(line, release, added, rebuilt)) return false;
    result += rebuilt + ending;
    return true;
  });
}

int Publisher::upgrade(int argc, char** argv) {
  fs::path newest;
  if (!readUpgradeOptions(argc, argv, newest)) return 1;
  const fs::path versions = newest.parent_path();
  UpgradedChain chain;
  if (!readWorkspaceChain(chain.plain)) return 1;
  const int last = int(chain.plain.size()) - 1;
  // The lock keeps a publication of E.W from running at the same time.
  if (!takeLock()) return 1;
  if (!upgradeChain(chain) || !expectAccepted(chain.upgraded, base(), "the upgraded chain", failure))
    return 1;

  // What the document root serves must be the workspace's chain, as it
  // stands or as an earlier upgrade left it.
  std::vector<UpgradeTarget> targets;
  for (int n = 0; n <= last; ++n) targets.push_back({versions / (plainName(n) + ".enc"), n});
  targets.push_back({newest, last});
  bool unchanged = chain.upgraded == chain.plain;
  if (!checkServed(chain, targets, unchanged)) return 1;
  if (unchanged) {
    std::printf("the chain of %s (releases 0 to %d) is upgraded already: nothing changed\n", base().c_str(),
                last);
    return 0;
  }
  if (!writeUpgraded(chain, targets)) return 1;
  reportUpgrade(chain, targets, newest);
  return 0;
}

// The options of `upgrade`, the key, and the newest version file's place in
// the document root.
bool Publisher::readUpgradeOptions(int argc, char** argv, fs::path& newest) {
  if (!readOptions(argc, argv, 2,
                   {"edition", "endowment", "key", "docroot", "workspace", "version-path-format",
                    "passphrase-file"}) ||
      !required("edition", edition) || !required("endowment", endowment) || !required("docroot", docroot) ||
      !required("workspace", workspace)) {
    return false;
  }
  versionFormat = args.get("version-path-format", "/qm24/versions/version.%s.%s.txt.bin");
  if (!fs::is_directory(docroot)) return fail(Status::kPublishDocrootNotDirectory, {docroot.string()});
  std::string newestPath;
  if (!readKey() || !versionPath(versionFormat, edition, endowment, newestPath, failure)) return false;
  newest = inDocroot(newestPath);
  return true;
}

// From the oldest release to the newest: tokens, record, binding, signature.
bool Publisher::upgradeChain(UpgradedChain& chain) {
  std::string prev;
  for (std::size_t n = 0; n < chain.plain.size(); ++n) {
    const std::string& text = chain.plain[n];
    if (text.rfind("MagicVersionFile\r\n", 0) != 0 || lineOf(text, 2) != std::to_string(n)) {
      return fail(Status::kPublishUpgradeNotRelease, {plainName(int(n)), std::to_string(n)});
    }
    int added = 0;
    std::string next, signedText;
    if (!withArchiveTokens(text, int(n), added, next) ||
        !bindTextFor(next, base(), prev, fieldOf(lineOf(text, 4), "expires"), failure) ||
        !signText(next, signedText)) {
      return false;
    }
    prev = binding::textDigest(next);
    chain.upgraded.push_back(next);
    chain.signedTexts.push_back(signedText);
    chain.tokensAdded.push_back(added);
  }
  return true;
}

// Each target must hold its release as the workspace has it, upgraded or
// not; `unchanged` is cleared unless it holds the upgraded signed text. The
// newest release's file by name may be missing (only a later release names it).
bool Publisher::checkServed(const UpgradedChain& chain, const std::vector<UpgradeTarget>& targets,
                            bool& unchanged) {
  const fs::path& newestByName = targets[chain.plain.size() - 1].path;
  for (const UpgradeTarget& target : targets) {
    const std::size_t n = std::size_t(target.release);
    if (!fs::exists(target.path)) {
      if (target.path == newestByName) {
        unchanged = false;
        continue;
      }
      return fail(Status::kPublishUpgradeServedMissing, {target.path.string(), std::to_string(n), base()});
    }
    std::string served;
    if (!readText(target.path, served, failure)) return false;
    if (served == chain.signedTexts[n]) continue;
    unchanged = false;
    const std::string text = decryptVersionFile(served, publicText);
    if (text != chain.plain[n] && text != chain.upgraded[n]) {
      return fail(Status::kPublishUpgradeServedOther,
                  {target.path.string(), std::to_string(n), workspace.string()});
    }
  }
  return true;
}

// Every target under a temporary name first; then the renames, the newest
// version file last; then the upgraded plain texts into the workspace.
bool Publisher::writeUpgraded(const UpgradedChain& chain, const std::vector<UpgradeTarget>& targets) {
  std::vector<std::pair<fs::path, fs::path>> renames;
  for (const UpgradeTarget& target : targets) {
    const fs::path temporary =
        target.path.parent_path() / ("." + target.path.filename().string() + ".upgrading");
    renames.push_back({temporary, target.path});
    if (!writeText(temporary, chain.signedTexts[std::size_t(target.release)], failure)) {
      std::error_code error;
      for (const auto& [written, unused] : renames) fs::remove(written, error);
      return false;
    }
  }
  for (std::size_t i = 0; i < renames.size(); ++i) {
    std::error_code error;
    fs::rename(renames[i].first, renames[i].second, error);
    if (error) {
      std::error_code ignored;
      for (std::size_t j = i; j < renames.size(); ++j) fs::remove(renames[j].first, ignored);
      return fail(Status::kPublishUpgradeRenameFailed, {renames[i].first.string(), renames[i].second.string(),
                                                        error.message(), std::to_string(i)});
    }
  }
  for (std::size_t n = 0; n < chain.plain.size(); ++n) {
    if (chain.upgraded[n] == chain.plain[n]) continue;
    const fs::path temporary = workspace / ("." + plainName(int(n)) + ".upgrading");
    if (!writeText(temporary, chain.upgraded[n], failure)) return false;
    fs::rename(temporary, workspace / plainName(int(n)));
  }
  return true;
}

void Publisher::reportUpgrade(const UpgradedChain& chain, const std::vector<UpgradeTarget>& targets,
                              const fs::path& newest) {
  const int last = int(chain.plain.size()) - 1;
  std::printf("upgraded the chain of %s: releases 0 to %d bound on line 4 and signed again\n", base().c_str(),
              last);
  for (int n = 0; n <= last; ++n) {
    const std::string previous = n == 0 ? "none" : "release " + std::to_string(n - 1);
    std::printf("  release %d: for=%s, prev=%s, %d packet line%s given the archive's size and SHA-256%s\n", n,
                base().c_str(), previous.c_str(), chain.tokensAdded[std::size_t(n)],
                chain.tokensAdded[std::size_t(n)] == 1 ? "" : "s",
                chain.upgraded[std::size_t(n)] == chain.plain[std::size_t(n)] ? " (unchanged)" : "");
  }
  std::printf("written:\n");
  for (const UpgradeTarget& target : targets) {
    std::printf("  %s%s\n", target.path.c_str(), target.path == newest ? "  (newest, written last)" : "");
  }
  std::printf("kept in the workspace: the upgraded plain texts in %s\n", workspace.c_str());
}

}  // namespace tools
