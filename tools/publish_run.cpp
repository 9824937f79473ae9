// updater-publish: the progress line, the state an interruption looks at,
// and the programs the tool runs.
#include "tools/publish_internal.h"

namespace tools {

Progress& progress() {
  static Progress instance;
  return instance;
}

RunState& runState() {
  static RunState state;
  return state;
}

// For the tests: with UPDATER_PUBLISH_PAUSE_AT=<step> (tree, build, sign,
// place, verify) and UPDATER_PUBLISH_PAUSE_FILE=<path>, the tool creates the
// file when it reaches the step and waits there, once, while the file is
// there and no interruption has come.
void pauseAt(const char* step) {
  const char* at = std::getenv("UPDATER_PUBLISH_PAUSE_AT");
  const char* file = std::getenv("UPDATER_PUBLISH_PAUSE_FILE");
  if (at == nullptr || file == nullptr || *at == 0 || std::string(at) != step || runState().paused) return;
  runState().paused = true;
  if (!platform::writeWholeFile(file, step)) return;
  std::error_code error;
  while (fs::exists(file, error) && !platform::interruptRequested()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Whether an interruption stops the work now (never once the release is live).
bool stopNow() { return !runState().live && platform::interruptRequested(); }

namespace {

// What a program writes on its terminal, split into its progress line (each
// state passed on once the next carriage return shows it complete) and the
// rest, kept as the lines a terminal would show once the progress line has
// been blanked. A carriage return right before a line feed ends a line.
class TerminalOutput {
 public:
  void take(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (afterReturn_) {
        afterReturn_ = false;
        if (c == '\n') {
          endLine();
          continue;
        }
        progress().pass(segment_);
        segment_.clear();
      }
      if (c == '\r') {
        afterReturn_ = true;
      } else if (c == '\n') {
        endLine();
      } else {
        segment_ += c;
      }
    }
  }
  // The lines kept; a last piece without a line end is kept as it is.
  std::string kept() const { return afterReturn_ ? kept_ : kept_ + segment_; }

 private:
  void endLine() {
    kept_ += segment_ + "\n";
    segment_.clear();
  }
  std::string segment_;
  std::string kept_;
  bool afterReturn_ = false;
};

}  // namespace

// Runs a program in `directory` with its standard output and error captured,
// the environment variables of `setEnv` set and no display (the updater then
// reports on the terminal, never in a window). With `terminal`, when our own
// standard error is a terminal, the program's standard error is a terminal
// too (a pty): its progress line is passed on to ours as it comes, the rest
// of what it writes is captured as the lines a terminal would show.
// An interruption ends the program at once (`pauseAt` is the test's hook
// for the step `pauseStep`, held while the program runs).
bool runProgram(const std::vector<std::string>& words, const fs::path& directory,
                const std::vector<std::pair<std::string, std::string>>& setEnv, Run& run,
                app::Report& failure, int timeoutSeconds, bool terminal, const char* pauseStep) {
  platform::ProgramRequest request;
  request.words = words;
  request.directory = directory.string();
  request.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  request.set = setEnv;
  request.timeoutSeconds = static_cast<std::uint32_t>(timeoutSeconds);
  TerminalOutput output;
  if (terminal && progress().shown()) {
    request.terminal = [&output](std::string_view bytes) { output.take(bytes.data(), bytes.size()); };
  }
  request.waiting = [] { progress().tick(); };
  request.stop = [pauseStep] {
    pauseAt(pauseStep);
    return stopNow();
  };
  const platform::ProgramResult result = platform::runProgram(request);
  if (!result.started) return fail(failure, Status::kPublishCannotStart, {words[0]});
  run = Run();
  run.exitCode = result.exitCode;
  run.timedOut = result.timedOut;
  run.out = result.out;
  if (result.timedOut) run.err = "(stopped after " + std::to_string(timeoutSeconds) + " seconds)\n";
  if (result.onTerminal) {
    progress().finish();
    run.err += output.kept();
  }
  run.err += result.err;
  return true;
}

}  // namespace tools
