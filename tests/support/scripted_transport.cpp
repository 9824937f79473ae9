/*
 * Answers download requests from a script instead of a network. A get() logs the request, picks an
 * answer by path and hands it to a download, which builds nothing until step() has used up its
 * waiting steps and the clock has moved far enough. The response is then made once: either whole
 * in one buffer, or with the body passed to the request's writer and only the headers kept. An
 * empty buffer is how a lost exchange shows in the status, body and length. Downloads add to a
 * counter inside the transport, so it must outlive them.
 */
#include "support/scripted_transport.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

namespace testing_support {
namespace {

std::string withoutQuery(const std::string& path) { return path.substr(0, path.find('?')); }

class ScriptedDownload final : public engine::Download {
 public:
  ScriptedDownload(const ScriptedAnswer& answer, const engine::DownloadRequest& request, std::int64_t& sent,
                   std::shared_ptr<engine::Clock> clock)
      : answer_(answer),
        request_(request),
        sent_(sent),
        clock_(std::move(clock)),
        requestTick_(clock_ ? clock_->tickMs() : 0) {}
  bool step() override {
    // With waitSteps 2 the first two calls return false and the third goes on.
    if (waits_++ < answer_.waitSteps) return false;
    // A takesMs above 0 needs a clock, since it is read here unchecked. The unsigned subtraction
    // stays right when the 32-bit tick wraps.
    if (answer_.takesMs > 0 && clock_->tickMs() - requestTick_ < answer_.takesMs) return false;
    if (!answered_) answer();
    return true;
  }
  bool canStepNow() const override { return false; }
  bool isOffline() override { return answer_.offline; }
  int statusCode() override { return response_.empty() ? 0 : status_; }
  const char* response() override { return response_.empty() ? nullptr : response_.data(); }
  const char* body() override { return bodyInPlace(); }
  char* bodyInPlace() override { return response_.empty() ? nullptr : response_.data() + headerLength_; }
  std::int64_t contentLength() override { return response_.empty() ? 0 : bodyLength_; }
  std::int64_t bytesReceived() override { return answered_ ? contentLength() : 0; }

 private:
  // The answer as the transport would have made it by now: a range asked
  // for, the body to a writer that takes it, a cut.
  void answer() {
    answered_ = true;
    if (answer_.offline) return;
    status_ = answer_.status;
    std::string body = answer_.body;
    std::string range;
    const auto size = static_cast<std::int64_t>(body.size());
    const std::int64_t from = request_.resumeFrom;
    engine::ByteRange told;
    // For a body of 1000 bytes and resumeFrom 100, Honour sends bytes 100-999 and Elsewhere
    // 50-999. A start at or past the end gets the whole body with status 200.
    if (from > 0 && status_ == 200 && answer_.range != ScriptedAnswer::Range::Whole && from < size) {
      const std::int64_t first = answer_.range == ScriptedAnswer::Range::Honour ? from : from / 2;
      status_ = 206;
      told = {first, size - 1, size};
      range = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" +
              std::to_string(size) + "\r\n";
      body = body.substr(static_cast<std::size_t>(first));
    }
    // Counted from the start of the range being sent, not of the full body; a cutAfter equal to
    // the length or more cuts nothing.
    const bool cut = answer_.cutAfter >= 0 && answer_.cutAfter < static_cast<std::int64_t>(body.size());
    if (cut) body.resize(static_cast<std::size_t>(answer_.cutAfter));
    std::string response = "HTTP/1.0 " + std::to_string(status_) + " X\r\n" + range +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    headerLength_ = response.size();
    bodyLength_ = static_cast<std::int64_t>(body.size());
    // A response over the limit ends the exchange without one, as the
    // transport's does.
    const std::int64_t limit = request_.maxResponseBytes;
    if (limit > 0 && static_cast<std::int64_t>(headerLength_) + bodyLength_ > limit) return;
    if (request_.bodyWriter && request_.bodyWriter->begin(status_, told)) {
      // In pieces, as the transport's worker writes them.
      constexpr std::size_t kPiece = 4096;
      for (std::size_t at = 0; at < body.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, body.size() - at);
        // A writer that refuses a piece ends the exchange with response_ still empty; only
        // accepted pieces are counted.
        if (!request_.bodyWriter->write(body.data() + at, n)) return;  // no response
        sent_ += static_cast<std::int64_t>(n);
      }
      if (cut) return;
      // Headers only: body() then points at the closing zero, while contentLength() still tells
      // the size that went to the writer.
      response_.assign(response.begin(), response.end());
      response_.push_back(0);
      return;
    }
    if (cut) return;
    response += body;
    response_.assign(response.begin(), response.end());
    response_.push_back(0);
  }

  ScriptedAnswer answer_;
  engine::DownloadRequest request_;
  std::int64_t& sent_;
  std::shared_ptr<engine::Clock> clock_;
  std::uint32_t requestTick_;
  std::vector<char> response_;
  std::size_t headerLength_ = 0;
  std::int64_t bodyLength_ = 0;
  int status_ = 0;
  int waits_ = 0;
  bool answered_ = false;
};

}  // namespace

std::unique_ptr<engine::Download> ScriptedTransport::get(const engine::DownloadRequest& request) {
  requests.push_back(request);
  const std::string path = withoutQuery(request.path);
  ScriptedAnswer answer;
  answer.status = 404;
  answer.body = "<html>not found</html>";
  auto found = answers.find(path);
  if (found != answers.end() && !found->second.empty()) {
    std::size_t& served = served_[path];
    // With two answers listed, requests one, two and three get indexes 0, 1 and 1. An empty list
    // counts as a path not listed.
    answer = found->second[served < found->second.size() ? served : found->second.size() - 1];
    ++served;
  } else if (!root.empty()) {
    std::ifstream file(root + path, std::ios::binary);
    if (file) {
      answer.status = 200;
      answer.body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
  }
  return std::make_unique<ScriptedDownload>(answer, request, bytesToWriters, clock);
}

std::vector<std::string> ScriptedTransport::paths() const {
  std::vector<std::string> out;
  for (const engine::DownloadRequest& request : requests) out.push_back(withoutQuery(request.path));
  return out;
}

}  // namespace testing_support
