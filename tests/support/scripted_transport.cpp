#include "support/scripted_transport.h"

#include <fstream>
#include <iterator>

namespace testing_support {
namespace {

std::string withoutQuery(const std::string& path) { return path.substr(0, path.find('?')); }

class ScriptedDownload final : public engine::Download {
 public:
  ScriptedDownload(const ScriptedAnswer& answer, std::int64_t limit) : answer_(answer) {
    if (answer.offline) return;
    std::string response = "HTTP/1.0 " + std::to_string(answer.status) +
                           " X\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
    headerLength_ = response.size();
    response += answer.body;
    // A response over the limit ends the exchange without one, as the
    // transport's does.
    if (limit > 0 && static_cast<std::int64_t>(response.size()) > limit) return;
    response_.assign(response.begin(), response.end());
    response_.push_back(0);
  }
  bool step() override { return waits_++ >= answer_.waitSteps; }
  bool canStepNow() const override { return false; }
  bool isOffline() override { return answer_.offline; }
  int statusCode() override { return response_.empty() ? 0 : answer_.status; }
  const char* response() override { return response_.empty() ? nullptr : response_.data(); }
  const char* body() override { return bodyInPlace(); }
  char* bodyInPlace() override { return response_.empty() ? nullptr : response_.data() + headerLength_; }
  std::int64_t contentLength() override {
    return response_.empty() ? 0 : static_cast<std::int64_t>(answer_.body.size());
  }
  std::int64_t bytesReceived() override { return waits_ > answer_.waitSteps ? contentLength() : 0; }

 private:
  ScriptedAnswer answer_;
  std::vector<char> response_;
  std::size_t headerLength_ = 0;
  int waits_ = 0;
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
    answer = found->second[served < found->second.size() ? served : found->second.size() - 1];
    ++served;
  } else if (!root.empty()) {
    std::ifstream file(root + path, std::ios::binary);
    if (file) {
      answer.status = 200;
      answer.body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
  }
  return std::make_unique<ScriptedDownload>(answer, request.maxResponseBytes);
}

std::vector<std::string> ScriptedTransport::paths() const {
  std::vector<std::string> out;
  for (const engine::DownloadRequest& request : requests) out.push_back(withoutQuery(request.path));
  return out;
}

}  // namespace testing_support
