// A transport and a clock for engine tests that decide every answer and every
// tick themselves: no server, no waiting.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/transport.h"

namespace testing_support {

// What one request gets.
struct ScriptedAnswer {
  bool offline = false;  // no answer at all (refused, timed out)
  int status = 200;
  std::string body;
  int waitSteps = 0;  // steps that find the download waiting before it finishes
  // The answer comes once the transport's clock has moved this far past the
  // request, whatever the steps (ScriptedTransport::clock).
  std::uint32_t takesMs = 0;
  // The connection is lost after this many body bytes (none: never): the
  // download ends without a response, what came so far is in the request's
  // body writer.
  std::int64_t cutAfter = -1;
  // How a request for a range ("Range: bytes=N-") is answered: 206 with
  // that range of the body, 200 with all of it, or 206 with a range that
  // starts elsewhere (half way to N).
  enum class Range { Honour, Whole, Elsewhere };
  Range range = Range::Honour;
};

class ScriptedTransport final : public engine::Transport {
 public:
  // Answers by path without its query ("?..."): each request of a path takes
  // the next answer of its list, the last one again when the list is used up.
  std::map<std::string, std::vector<ScriptedAnswer>> answers;
  // A path not listed is answered with the file root + path when there is
  // one (a release published into a directory), else with 404.
  std::string root;
  // Every request made, in order.
  std::vector<engine::DownloadRequest> requests;
  // The clock that answers with takesMs wait on.
  std::shared_ptr<engine::Clock> clock;
  // Body bytes the requests' body writers took, over all of them.
  std::int64_t bytesToWriters = 0;
  int releases = 0;

  std::unique_ptr<engine::Download> get(const engine::DownloadRequest& request) override;
  void releaseConnection() override { ++releases; }

  // The paths requested, in order, without their queries.
  std::vector<std::string> paths() const;

 private:
  std::map<std::string, std::size_t> served_;
};

// Time that moves only when the test moves it; sleeps move it too.
class ManualClock final : public engine::Clock {
 public:
  std::uint32_t tickMs() override { return static_cast<std::uint32_t>(ms_); }
  std::int64_t utcNow() override { return utc_ + static_cast<std::int64_t>(ms_ / 1000); }
  void sleepMs(std::uint32_t milliseconds) override {
    ms_ += milliseconds;
    slept_ += milliseconds;
  }

  void advanceMs(std::uint64_t milliseconds) { ms_ += milliseconds; }
  void setUtc(std::int64_t seconds) { utc_ = seconds; }
  std::uint64_t sleptMs() const { return slept_; }

 private:
  std::uint64_t ms_ = 0;
  std::int64_t utc_ = 1767225600;  // 2026-01-01T00:00:00Z
  std::uint64_t slept_ = 0;
};

}  // namespace testing_support
