// The network log of whole transfers against nginx, line by line, compared
// with sequences recorded under tests/fixtures/net_log. Times, clocks and
// identities are left out; values that depend on the machine or the run
// (ports, byte counts, system error codes, connection flags) are replaced by
// names. A run of receive steps that found nothing to read folds into the
// step that found data: how often the worker looks is not part of the record.
//
// UPDATER_RECORD_NET_LOG=<directory> writes the sequences there instead.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "net/connection_registry.h"
#include "net/transfer.h"
#include "support/net_test_env.h"
#include "support/recorded_sequence.h"

namespace {

using testing_support::netLogTexts;
using testing_support::NetServerTest;
using testing_support::waitUntil;

const char* const kReceiveStep = "+++++ INTERNALSTATE_ONLINE_TORECEIVE +++++";
const char* const kDone = "----- DONE -----";

std::vector<std::string> foldEmptyReceiveSteps(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const bool emptyStep = texts[i] == kReceiveStep && i + 2 < texts.size() && texts[i + 1] == kDone &&
                           texts[i + 2] == kReceiveStep;
    if (emptyStep) {
      ++i;  // and its "done"
      continue;
    }
    out.push_back(texts[i]);
  }
  return out;
}

struct RunValues {
  int port = 0;
  long long requestBytes = -1;
  long long responseBytes = -1;
};

std::string normalise(std::string text, const RunValues& run) {
  if (run.port != 0) {
    const std::string port = ":" + std::to_string(run.port);
    for (auto at = text.find(port); at != std::string::npos; at = text.find(port, at))
      text.replace(at, port.size(), ":<port>");
  }
  if (text == "result(sent): " + std::to_string(run.requestBytes)) return "result(sent): <request bytes>";
  if (text == "(received total: " + std::to_string(run.responseBytes) + "+1)")
    return "(received total: <response bytes>+1)";
  static const std::regex flags("ConnSt\\.:[0-9]+");
  static const std::regex systemError("ESock\\.:[1-9][0-9]*");
  text = std::regex_replace(text, flags, "ConnSt.:<flags>");
  return std::regex_replace(text, systemError, "ESock.:<system code>");
}

class NetLogSequence : public NetServerTest {
 protected:
  // Runs one GET through a Transfer to its end and returns the log so far.
  // Port 1 refuses connections; it stays in the record as it is.
  std::vector<std::string> runTransfer(int port, const std::string& path) {
    RunValues run;
    run.port = port == 1 ? 0 : port;
    run.requestBytes = static_cast<long long>(
        ("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n").size());
    {
      net::Transfer transfer("127.0.0.1", port, path, "", "", 0);
      // The first step of the worker comes before the first connect, so that
      // the sequence does not depend on which thread is quicker.
      EXPECT_NE(net::sharedConnection, nullptr);
      if (net::sharedConnection == nullptr) return {};
      EXPECT_TRUE(waitUntil([] { return net::sharedConnection->hasStepped(); }));
      EXPECT_TRUE(testing_support::finish(transfer));
      if (transfer.getBody() != nullptr && transfer.getResponse() != nullptr && transfer.getStatusCode() != 0)
        run.responseBytes = (transfer.getBody() - transfer.getResponse()) + transfer.getContentLength();
    }
    std::vector<std::string> texts;
    for (const std::string& text : foldEmptyReceiveSteps(netLogTexts()))
      texts.push_back(normalise(text, run));
    return texts;
  }

  void expectSequence(const char* name, const std::vector<std::string>& texts) {
    testing_support::expectRecordedSequence("UPDATER_RECORD_NET_LOG", "net_log", name, texts);
  }
};

TEST_F(NetLogSequence, PlainGet) {
  expectSequence("get_200.txt", runTransfer(servers_.httpPort, "/small.txt"));
}

TEST_F(NetLogSequence, NotFound) {
  expectSequence("get_404.txt", runTransfer(servers_.httpPort, "/no-such-file.bin"));
}

TEST_F(NetLogSequence, RefusedConnection) { expectSequence("refused.txt", runTransfer(1, "/small.txt")); }

}  // namespace
