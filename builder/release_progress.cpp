/*
 * Turns the builder's progress counts into one terminal line with elapsed and estimated remaining
 * time. The sink passes each report to the line, which drops those that come too soon; only for
 * the others does it call back for the text, and that call runs the estimate. Times are measured
 * from the line's construction, not from the first report. When standard error is no terminal, no
 * line exists and the sink is empty.
 */
#include "builder/release_progress.h"

#include <chrono>
#include <cstdio>

#include "platform/terminal.h"

namespace builder {

namespace {

constexpr std::uint64_t kMinimumGapMs = 250;
constexpr double kMebibyte = 1048576.0;

// Minutes are not split into hours: 3700 seconds give 61:40.
std::string minutesAndSeconds(std::uint64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60));
  return text;
}

std::uint64_t steadyMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

std::int64_t ReleaseEstimate::remainingSeconds(const ReleaseProgress& progress, std::uint64_t elapsedMs) {
  constexpr double kPerFile = 4096;
  const double total = double(progress.bytes) + kPerFile * double(progress.files);
  const double digested = double(progress.bytesDigested) + kPerFile * double(progress.filesDigested);
  const double compressed = double(progress.bytesCompressed) + kPerFile * double(progress.filesCompressed);
  // Latched once: digestedMs_ then marks where compression's own clock starts.
  if (!digested_ && progress.files > 0 && progress.filesDigested == progress.files &&
      progress.bytesDigested == progress.bytes) {
    digested_ = true;
    digestedMs_ = elapsedMs;
  }
  double seconds = -1;
  if (!digested_) {
    if (elapsedMs >= 1000 && digested > 0) {
      // With 100 units in all and 10 digested in 2 s, the rate is 5 per second: 18 s of digesting
      // plus 600 s of compression.
      const double rate = digested * 1000.0 / double(elapsedMs);
      seconds = (total - digested) / rate + kCompressWeight * total / rate;
    }
  } else if (elapsedMs - digestedMs_ >= 1000 && compressed > 0) {
    seconds = double(elapsedMs - digestedMs_) / 1000.0 * (total - compressed) / compressed;
  } else if (digestedMs_ > 0) {
    // Until compression has a second of its own to go by, the finished digest gives the rate; a
    // digestedMs_ of 0 would divide by zero.
    const double rate = total * 1000.0 / double(digestedMs_);
    seconds = kCompressWeight * (total - compressed) / rate;
  }
  if (seconds < 0) return -1;
  return static_cast<std::int64_t>(seconds + 0.5);
}

std::string releaseProgressText(const ReleaseProgress& progress, std::uint64_t elapsedMs, std::int64_t left) {
  char text[256];
  std::snprintf(text, sizeof text,
                "digested %llu/%llu files %.1f/%.1f MB, compressed %llu/%llu %.1f/%.1f MB, ",
                static_cast<unsigned long long>(progress.filesDigested),
                static_cast<unsigned long long>(progress.files), double(progress.bytesDigested) / kMebibyte,
                double(progress.bytes) / kMebibyte, static_cast<unsigned long long>(progress.filesCompressed),
                static_cast<unsigned long long>(progress.files), double(progress.bytesCompressed) / kMebibyte,
                double(progress.bytes) / kMebibyte);
  std::string line = text;
  line += minutesAndSeconds(elapsedMs / 1000) + " elapsed";
  if (left >= 0) line += ", " + minutesAndSeconds(static_cast<std::uint64_t>(left)) + " left";
  return line;
}

// start_ calls the member nowMs_, since the parameter is moved from, so nowMs_ must stay declared
// before it.
ProgressLine::ProgressLine(std::function<std::uint64_t()> nowMs,
                           std::function<void(const std::string&)> write)
    : nowMs_(std::move(nowMs)), write_(std::move(write)), start_(nowMs_()) {}

void ProgressLine::update(const std::function<std::string(std::uint64_t)>& text) {
  const std::uint64_t now = nowMs_();
  if (shown_ && now - lastShown_ < kMinimumGapMs) return;
  shown_ = true;
  lastShown_ = now;
  std::string line = text(now - start_);
  // Taken before padding: after 80 characters, a text of 75 gets 5 blanks and width_ becomes 75.
  const std::size_t width = line.size();
  // Blanks cover what is left of a longer text before.
  if (width < width_) line.append(width_ - width, ' ');
  write_("\r" + line);
  width_ = width;
}

void ProgressLine::finish() {
  if (!shown_) return;
  write_("\r" + std::string(width_, ' ') + "\r");
  // A later update shows at once, and a second finish writes nothing.
  shown_ = false;
  width_ = 0;
}

ReleaseProgressDisplay::ReleaseProgressDisplay() {
  if (platform::standardErrorIsTerminal())
    line_ = std::make_unique<ProgressLine>(steadyMs, platform::writeStandardError);
}

ReleaseProgressDisplay::~ReleaseProgressDisplay() {
  if (line_ != nullptr) line_->finish();
}

// The sink holds this display's address, so the display must outlive it.
ReleaseProgressSink ReleaseProgressDisplay::sink() {
  if (line_ == nullptr) return {};
  return [this](const ReleaseProgress& progress) {
    line_->update([this, &progress](std::uint64_t elapsedMs) {
      return releaseProgressText(progress, elapsedMs, estimate_.remainingSeconds(progress, elapsedMs));
    });
  };
}

}  // namespace builder
