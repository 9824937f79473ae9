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
  if (!readOptions(argc, argv, 2,
                   {"edition", "endowment", "key", "docroot", "workspace", "version-path-format",
                    "passphrase-file"}) ||
      !required("edition", edition) || !required("endowment", endowment) || !required("docroot", docroot) ||
      !required("workspace", workspace)) {
    return 1;
  }
  versionFormat = args.get("version-path-format", "/qm24/versions/version.%s.%s.txt.bin");
  if (!fs::is_directory(docroot)) {
    fail(Status::kPublishDocrootNotDirectory, {docroot.string()});
    return 1;
  }
  std::string newestPath;
  if (!readKey() || !versionPath(versionFormat, edition, endowment, newestPath, failure)) return 1;
  const fs::path newest = inDocroot(newestPath);
  const fs::path versions = newest.parent_path();

  std::vector<std::string> plain;
  if (!readWorkspaceChain(plain)) return 1;
  const int last = int(plain.size()) - 1;
  // The lock keeps a publication of E.W from running at the same time.
  if (!takeLock()) return 1;

  // From the oldest to the newest: tokens, record, binding, signature.
  std::vector<std::string> upgraded, signedTexts;
  std::vector<int> tokensAdded;
  std::string prev;
  for (int n = 0; n <= last; ++n) {
    const std::string& text = plain[std::size_t(n)];
    if (text.rfind("MagicVersionFile\r\n", 0) != 0 || lineOf(text, 2) != std::to_string(n)) {
      fail(Status::kPublishUpgradeNotRelease, {plainName(n), std::to_string(n)});
      return 1;
    }
    int added = 0;
    std::string next, signedText;
    if (!withArchiveTokens(text, n, added, next) ||
        !bindTextFor(next, base(), prev, fieldOf(lineOf(text, 4), "expires"), failure) ||
        !signText(next, signedText)) {
      return 1;
    }
    prev = binding::textDigest(next);
    upgraded.push_back(next);
    signedTexts.push_back(signedText);
    tokensAdded.push_back(added);
  }

  if (!expectAccepted(upgraded, base(), "the upgraded chain", failure)) return 1;

  // What the document root serves must be the workspace's chain, as it
  // stands or as an earlier upgrade left it.
  struct Target {
    fs::path path;
    int release;
  };
  std::vector<Target> targets;
  for (int n = 0; n <= last; ++n) targets.push_back({versions / (plainName(n) + ".enc"), n});
  targets.push_back({newest, last});
  bool unchanged = upgraded == plain;
  for (const Target& target : targets) {
    const std::size_t n = std::size_t(target.release);
    if (!fs::exists(target.path)) {
      if (target.path == versions / (plainName(last) + ".enc")) {  // named only by a later release
        unchanged = false;
        continue;
      }
      fail(Status::kPublishUpgradeServedMissing, {target.path.string(), std::to_string(n), base()});
      return 1;
    }
    std::string served;
    if (!readText(target.path, served, failure)) return 1;
    if (served == signedTexts[n]) continue;
    unchanged = false;
    const std::string text = decryptVersionFile(served, publicText);
    if (text != plain[n] && text != upgraded[n]) {
      fail(Status::kPublishUpgradeServedOther, {target.path.string(), std::to_string(n), workspace.string()});
      return 1;
    }
  }
  if (unchanged) {
    std::printf("the chain of %s (releases 0 to %d) is upgraded already: nothing changed\n", base().c_str(),
                last);
    return 0;
  }

  // Every file under a temporary name first; then the renames, the newest
  // version file last.
  std::vector<std::pair<fs::path, fs::path>> renames;
  for (const Target& target : targets) {
    const fs::path temporary =
        target.path.parent_path() / ("." + target.path.filename().string() + ".upgrading");
    renames.push_back({temporary, target.path});
    if (!writeText(temporary, signedTexts[std::size_t(target.release)], failure)) {
      std::error_code error;
      for (const auto& [written, unused] : renames) fs::remove(written, error);
      return 1;
    }
  }
  for (std::size_t i = 0; i < renames.size(); ++i) {
    std::error_code error;
    fs::rename(renames[i].first, renames[i].second, error);
    if (error) {
      std::error_code ignored;
      for (std::size_t j = i; j < renames.size(); ++j) fs::remove(renames[j].first, ignored);
      fail(Status::kPublishUpgradeRenameFailed,
           {renames[i].first.string(), renames[i].second.string(), error.message(), std::to_string(i)});
      return 1;
    }
  }
  for (int n = 0; n <= last; ++n) {
    if (upgraded[std::size_t(n)] == plain[std::size_t(n)]) continue;
    const fs::path temporary = workspace / ("." + plainName(n) + ".upgrading");
    if (!writeText(temporary, upgraded[std::size_t(n)], failure)) return 1;
    fs::rename(temporary, workspace / plainName(n));
  }

  std::printf("upgraded the chain of %s: releases 0 to %d bound on line 4 and signed again\n", base().c_str(),
              last);
  for (int n = 0; n <= last; ++n) {
    const std::string previous = n == 0 ? "none" : "release " + std::to_string(n - 1);
    std::printf("  release %d: for=%s, prev=%s, %d packet line%s given the archive's size and SHA-256%s\n", n,
                base().c_str(), previous.c_str(), tokensAdded[std::size_t(n)],
                tokensAdded[std::size_t(n)] == 1 ? "" : "s",
                upgraded[std::size_t(n)] == plain[std::size_t(n)] ? " (unchanged)" : "");
  }
  std::printf("written:\n");
  for (const Target& target : targets) {
    std::printf("  %s%s\n", target.path.c_str(), target.path == newest ? "  (newest, written last)" : "");
  }
  std::printf("kept in the workspace: the upgraded plain texts in %s\n", workspace.c_str());
  return 0;
}

}  // namespace tools
