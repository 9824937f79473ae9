// The update decision over a chain of version texts as a hostile server could
// deliver them (once decrypted): the texts are the 0-separated parts of the
// input, newest first; each FetchPrevious step is answered with the next
// part. The game directory is a small fixed tree in a scratch directory, with
// files whose packet digests the dictionary knows. The first byte selects the
// settings (bit 0: no updater digest check, bit 1: check mode).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/update_decision.h"
#include "fuzz_support.h"

using namespace engine;

namespace {

using fuzzsupport::check;

// Executables and libraries are installed as they are, so their digests are
// the plain SHA-256 of these contents.
const std::string& gameDirectory() {
  static const std::string directory = fuzzsupport::makeScratchTree(
      "game", {"bin"}, {{"game.exe", "game\n"}, {"bin/core.dll", "core\n"}, {"data.pak", "data\n"}});
  return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 16384) return 0;
  std::vector<std::string> texts;
  std::string current;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      texts.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  texts.push_back(current);
  // Version files are signed by the publisher; paths that climb out of the
  // game directory only make the run read this machine's files.
  for (const std::string& text : texts) {
    if (text.find("..") != std::string::npos) return 0;
  }

  DecisionSettings settings;
  settings.noHash = (data[0] & 1) != 0;
  settings.fullUpdateMode = (data[0] & 2) == 0;
  settings.gameDirectory = gameDirectory();
  UpdateDecision decision;
  decision.ownDigest = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

  std::size_t next = 1;
  std::size_t fetches = 0;
  const VersionStep step =
      runUpdateDecision(decision, texts[0], settings, [&](const std::string& name, std::string& text) {
        check(!name.empty());
        ++fetches;
        if (next >= texts.size()) return false;
        text = texts[next++];
        return true;
      });
  check(fetches <= texts.size());
  // A check only reports that another updater is published; it names no URL.
  if (step.outcome == VersionOutcome::NewUpdater && settings.fullUpdateMode) check(!step.updaterUrl.empty());
  if (step.outcome == VersionOutcome::FetchPrevious) check(!step.previousVersionName.empty());
  if (step.outcome == VersionOutcome::Failed) check(!step.statusText.empty());
  return 0;
}
