// updater-publish prune: removes the archives that only releases older than
// the kept ones need.
#include "tools/publish_internal.h"

namespace tools {

// ------------------------------------------------------------ prune
// Removes the archives that only releases older than the newest `--keep`
// ones name. A player at a kept release walks back to it and takes the
// patches after it; a new installation takes the newest release's
// packets: every archive a kept release names stays. Every version file
// stays as well: a new installation walks the chain back to release 0.
// The archives go first to a hidden directory of the document root (a
// rename), an empty directory is brought to the newest release by the
// updater, and only then are they deleted; a failure or an interruption
// puts them back.
int Publisher::prune(int argc, char** argv) {
  platform::recordInterrupts();
  const int code = pruneReleases(argc, argv);
  releaseLock();
  return code;
}

int Publisher::pruneReleases(int argc, char** argv) {
  int keep = 0;
  std::vector<std::string> plain;
  if (!readPruneOptions(argc, argv, keep) || !readServedChain(plain)) return 1;
  const int last = int(plain.size()) - 1;
  number = last;
  tag = "R" + std::to_string(last);
  checkEdition = edition + ".check-" + tag;
  if (!takeLock()) return 1;
  const int oldestKept = std::max(0, last - keep + 1);

  std::set<fs::path> kept, older;
  for (int n = 0; n <= last; ++n) archivesNamed(plain[std::size_t(n)], n >= oldestKept ? kept : older);
  std::vector<fs::path> removable;
  long long removedBytes = 0;
  std::error_code error;
  for (const fs::path& archive : older) {
    if (kept.count(archive) == 0 && fs::is_regular_file(archive, error)) {
      removable.push_back(archive);
      removedBytes += static_cast<long long>(fs::file_size(archive, error));
    }
  }
  if (removable.empty()) {
    std::printf("nothing to prune: the archives of %s's releases before %d are gone already\n",
                base().c_str(), oldestKept);
    return 0;
  }

  const int code = removeVerified(removable, last);
  if (code != 0) return code;
  std::printf(
      "pruned %s to releases %d to %d: removed %zu archives (%lld bytes) that only releases 0 to %d name\n",
      base().c_str(), oldestKept, last, removable.size(), removedBytes, oldestKept - 1);
  for (const fs::path& archive : removable) std::printf("  %s\n", archive.c_str());
  std::printf(
      "kept: every archive releases %d to %d name, and every version file (a new installation walks "
      "the chain back to release 0)\n",
      oldestKept, last);
  std::printf("verified: an empty directory brought to release %d by %s\n", last, updater.filename().c_str());
  return 0;
}

// The options of `prune`; `keep` from --keep.
bool Publisher::readPruneOptions(int argc, char** argv, int& keep) {
  if (!readOptions(argc, argv, 2,
                   {"keep", "edition", "endowment", "key", "docroot", "workspace", "version-path-format",
                    "passphrase-file", "updater", "language", "verify-limit"}) ||
      !required("edition", edition) || !required("endowment", endowment) || !required("docroot", docroot) ||
      !required("workspace", workspace)) {
    return false;
  }
  const std::string keepText = args.get("keep");
  if (keepText.empty() || keepText.size() > 6 ||
      keepText.find_first_not_of("0123456789") != std::string::npos || std::atoi(keepText.c_str()) < 1) {
    return fail(Status::kPublishPruneKeep, {keepText});
  }
  keep = std::atoi(keepText.c_str());
  const std::string limit = args.get("verify-limit");
  if (!limit.empty()) {
    if (limit.size() > 7 || limit.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(limit.c_str()) < 1) {
      return fail(Status::kPublishVerifyLimit, {limit});
    }
    verifyLimit = std::atoi(limit.c_str());
  }
  versionFormat = args.get("version-path-format", "/qm24/versions/version.%s.%s.txt.bin");
  language = args.get("language", "en");
  if (!fs::is_directory(docroot)) return fail(Status::kPublishDocrootNotDirectory, {docroot.string()});
  return true;
}

// The workspace's chain, whose newest release must be the one the document
// root serves; the updater and the key found on the way.
bool Publisher::readServedChain(std::vector<std::string>& plain) {
  std::string newestPath;
  if (!findUpdater() || !readKey() || !versionPath(versionFormat, edition, endowment, newestPath, failure) ||
      !readWorkspaceChain(plain)) {
    return false;
  }
  std::string served;
  if (!readText(inDocroot(newestPath), served, failure)) return false;
  if (decryptVersionFile(served, publicText) != plain.back()) {
    return fail(Status::kPublishServedOtherRelease,
                {inDocroot(newestPath).string(), std::to_string(plain.size() - 1), workspace.string()});
  }
  return true;
}

// The archives a version text names, by their place in the document root;
// serverPort becomes the port of its packet lines (host:port/...), which the
// updater asks.
void Publisher::archivesNamed(const std::string& text, std::set<fs::path>& into) {
  forEachLine(text, [&](const std::string& line, const std::string&, bool header) {
    if (!header) return true;
    const std::vector<std::string_view> tokens = blankSeparatedTokens(line);
    if (tokens.size() < 2) return true;
    const std::string url(tokens[1]);
    const std::size_t slash = url.find('/');
    if (slash == std::string::npos) return true;
    into.insert(docroot / url.substr(slash + 1));
    const std::size_t colon = url.rfind(':', slash);
    serverPort = colon == std::string::npos ? "80" : url.substr(colon + 1, slash - colon - 1);
    return true;
  });
}

// The archives go aside (a hidden directory of the document root), an empty
// directory is brought to release `last` without them, and only then are
// they deleted; a failure or an interruption puts them back. The exit code.
int Publisher::removeVerified(const std::vector<fs::path>& removable, int last) {
  const fs::path aside = docroot / (".updater-publish-pruning." + base());
  const fs::path scratch = workspace / ("prune." + base());
  std::error_code error;
  fs::remove_all(scratch, error);
  fs::create_directories(aside);
  std::vector<std::pair<fs::path, fs::path>> moved;
  const auto putBack = [&] {
    std::error_code ignored;
    for (const auto& [from, to] : moved) fs::rename(to, from, ignored);
    fs::remove_all(aside, ignored);
    fs::remove_all(scratch, ignored);
  };
  for (const fs::path& archive : removable) {
    const fs::path to = aside / std::to_string(moved.size());
    journal.push_back("moved " + to.string() + "\t" + archive.string());
    if (!writeLock()) {
      putBack();
      return 1;
    }
    fs::rename(archive, to, error);
    if (error) {
      putBack();
      fail(Status::kPublishCannotPlace, {to.string(), error.message()});
      return 1;
    }
    moved.push_back({archive, to});
  }
  std::map<std::string, std::string> expected;
  fs::create_directories(scratch / "empty");
  runState().step = "verifying the pruned document root";
  if (!readHashList(workspace / hashName(last), expected, failure) ||
      !update(scratch / "empty", edition, expected,
              "an empty directory to release " + std::to_string(last))) {
    putBack();
    if (stopNow()) {
      failure = app::Report{Status::kPublishInterrupted, {runState().step, "0", scratch.string()}};
      return 130;
    }
    return 1;
  }
  fs::remove_all(aside, error);
  fs::remove_all(scratch, error);
  return 0;
}

}  // namespace tools
