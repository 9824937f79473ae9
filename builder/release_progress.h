// The release builder's progress for a person at a terminal: one line on
// standard error, rewritten in place at most four times a second and blanked
// when the work is done, so that what the run prints afterwards stands alone.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "builder/release_request.h"

namespace builder {

// Estimates the time a release still needs from its pace. While files are
// digested: the rest of them at the digest rate so far, and all of the
// compression at that rate divided by kCompressWeight. Once compression has
// run for a second: the rest of it at its own rate so far. Every file counts
// a little besides its bytes (opening it, its record), so that a tree of
// small files moves too.
class ReleaseEstimate {
 public:
  static constexpr double kCompressWeight = 30;
  // Seconds still to go; negative while nothing can be said (less than a
  // second gone, or nothing done yet). Calls come with growing elapsedMs.
  std::int64_t remainingSeconds(const ReleaseProgress& progress, std::uint64_t elapsedMs);

 private:
  bool digested_ = false;
  std::uint64_t digestedMs_ = 0;  // elapsed when the last file was digested
};

// "digested 120/3400 files 4.5/812.0 MB, compressed 0/3400 0.0/812.0 MB,
// 0:12 elapsed, 3:40 left" (MB of 1 048 576 bytes; the time left only when
// `left` is not negative).
std::string releaseProgressText(const ReleaseProgress& progress, std::uint64_t elapsedMs, std::int64_t left);

// A line rewritten with carriage returns (no escape sequences, which not
// every console knows). Used from one thread.
class ProgressLine {
 public:
  // nowMs: a clock in milliseconds; write: where the text goes.
  ProgressLine(std::function<std::uint64_t()> nowMs, std::function<void(const std::string&)> write);
  // Shows the text built at this moment, unless one was shown less than
  // 250 ms ago (the first is shown at once). `text` gets the elapsed
  // milliseconds since the line was made.
  void update(const std::function<std::string(std::uint64_t elapsedMs)>& text);
  // Blanks the line and leaves the cursor at its start; nothing when nothing
  // was shown.
  void finish();

 private:
  std::function<std::uint64_t()> nowMs_;
  std::function<void(const std::string&)> write_;
  std::uint64_t start_;
  std::uint64_t lastShown_ = 0;
  bool shown_ = false;
  std::size_t width_ = 0;  // of the text on the line now
};

// For release mode: a sink that shows the progress on standard error when
// that is a terminal, and none (nothing is shown) when it is not.
class ReleaseProgressDisplay {
 public:
  ReleaseProgressDisplay();
  ~ReleaseProgressDisplay();  // blanks the line
  ReleaseProgressDisplay(const ReleaseProgressDisplay&) = delete;
  ReleaseProgressDisplay& operator=(const ReleaseProgressDisplay&) = delete;
  ReleaseProgressSink sink();

 private:
  std::unique_ptr<ProgressLine> line_;
  ReleaseEstimate estimate_;
};

}  // namespace builder
