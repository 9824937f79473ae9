// updater-publish: placing files in the document root and taking them away
// again, the lock of a publication and the interruption.
#include "tools/publish_internal.h"

namespace tools {

bool Publisher::place(const fs::path& from, const fs::path& to) {
  if (fs::exists(to)) return fail(Status::kPublishDocrootHolds, {to.string(), workspace.string()});
  journal.push_back("placed " + to.string());
  if (!writeLock() || !placeFile(from, to, failure)) return false;
  placedInDocroot.push_back(to);
  return true;
}

void Publisher::undo() {
  std::error_code error;
  for (auto it = placedInDocroot.rbegin(); it != placedInDocroot.rend(); ++it) {
    if (fs::remove(*it, error)) ++removedFromDocroot;
  }
  placedInDocroot.clear();
}

bool Publisher::writeLock() {
  if (!locked) return true;
  std::string text = "pid " + std::to_string(platform::currentProcessId()) + "\n";
  for (const std::string& line : journal) text += line + "\n";
  return writeText(lockPath(), text, failure);
}

void Publisher::releaseLock() {
  if (!locked) return;
  std::error_code error;
  fs::remove(lockPath(), error);
  locked = false;
}

// Whether the served newest version file is release `release`: a killed
// run whose release went live left its archives in use.
bool Publisher::servesRelease(const std::string& release) {
  std::string newestPath, served;
  if (!versionPath(versionFormat, edition, endowment, newestPath, failure)) return false;
  if (!platform::readWholeFile(inDocroot(newestPath).string(), served)) return false;
  return lineOf(decryptVersionFile(served, publicText), 2) == release;
}

// Refuses while another publish of E.W runs; the lock of a run that is
// gone (killed) is taken over after what that run left is removed.
bool Publisher::takeLock() {
  fs::create_directories(workspace);
  std::string text;
  if (!readIfExists(lockPath(), text, failure)) return false;
  if (!text.empty()) {
    const long long pid = text.rfind("pid ", 0) == 0 ? std::atoll(text.c_str() + 4) : 0;
    if (pid != platform::currentProcessId() && platform::processIsRunning(pid)) {
      return fail(Status::kPublishLockHeld, {base(), std::to_string(pid), lockPath().string()});
    }
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t feed = std::min(text.find('\n', at), text.size());
      lines.push_back(text.substr(at, feed - at));
      at = feed + 1;
    }
    bool live = false;
    for (const std::string& line : lines) {
      if (line.rfind("release ", 0) == 0) live = servesRelease(line.substr(8));
    }
    int removed = 0, putBack = 0;
    std::string stagingLeft;
    std::error_code error;
    for (const std::string& line : lines) {
      if (line.rfind("placed ", 0) == 0) {
        const fs::path path = line.substr(7);
        // Once its release went live only the check copies were its own.
        if (live && path.filename().string().find(".check-") == std::string::npos) continue;
        if (fs::remove(path, error)) ++removed;
        fs::remove(path.parent_path() / ("." + path.filename().string() + ".publishing"), error);
      } else if (line.rfind("moved ", 0) == 0 && line.find('\t') != std::string::npos) {
        // A prune's archive set aside: back to its place.
        const std::size_t tab = line.find('\t');
        const fs::path aside = line.substr(6, tab - 6);
        if (fs::exists(aside, error)) {
          fs::rename(aside, line.substr(tab + 1), error);
          ++putBack;
        }
        fs::remove(aside.parent_path(), error);  // once empty
      } else if (line.rfind("staging ", 0) == 0 && fs::exists(line.substr(8), error)) {
        stagingLeft = line.substr(8);
        fs::remove_all(stagingLeft, error);
      }
    }
    std::printf(
        "updater-publish: an earlier publish of %s (process %lld) did not finish and is gone: "
        "removed the %d files it put in the document root%s\n",
        base().c_str(), pid, removed,
        stagingLeft.empty() ? "" : (" and its staging directory " + stagingLeft).c_str());
    if (putBack > 0)
      std::printf("updater-publish: put back the %d archives it had set aside to prune\n", putBack);
    std::fflush(stdout);
  }
  locked = true;
  return writeLock();
}

// Sets the step an interruption names; false when an interruption stops
// the work here.
bool Publisher::checkpoint(const std::string& step, const char* pauseKey) {
  runState().step = step;
  pauseAt(pauseKey);
  return !stopNow();
}

// The publication with its lock; an interruption before the release is
// live takes away what this run put in the document root and its staging
// directory, and ends with exit code 130.
int Publisher::publish(int argc, char** argv) {
  platform::recordInterrupts();
  const int code = publishRelease(argc, argv);
  if (code != 0 && stopNow()) {
    undo();
    std::error_code error;
    std::string stagingLeft = "(none yet)";
    if (!tag.empty() && fs::exists(staging(), error)) {
      stagingLeft = staging().string();
      fs::remove_all(staging(), error);
    }
    failure = app::Report{Status::kPublishInterrupted,
                          {runState().step, std::to_string(removedFromDocroot), stagingLeft}};
    releaseLock();
    return 130;
  }
  releaseLock();
  return code;
}

}  // namespace tools
