// The watchdog's line protocol as a child process could write it: the input
// is the pipe's bytes. They are cut into lines as the server does (CR dropped,
// LF ends a line), each request line ("<...") runs through the server's
// request handling and each answer line (">...") through the field decoder.
// Programs are never started: the server here refuses to create children.
// Checks: escaping any field and decoding it gives it back, and joined fields
// split and decode into the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wm3/watchdog.h"
#include "wm3/watchdog_protocol.h"

namespace {

class OfflineServer : public Wm3::WinWatchdogServer {
 public:
  ProcessRecord* createChildProcess(const Wm3::String&, const Wm3::String&, const Wm3::String&,
                                    const Wm3::String&) override {
    return nullptr;
  }
  void logToConsole(const std::u16string&) override {}
};

void check(bool condition) {
  if (!condition) std::abort();
}

void roundTrip(const std::string& line) {
  Wm3::String field(static_cast<int>(line.size()), line.data());
  Wm3::String escaped = Wm3::escapeField(field);
  Wm3::String decoded;
  check(Wm3::decodeField(escaped.getText(), escaped.getLength(), decoded));
  check(decoded == field);

  Wm3::TArray<Wm3::String> fields(1, 1);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == '|') {
      fields.append(Wm3::String(static_cast<int>(i - start), line.data() + start));
      start = i + 1;
    }
  }
  Wm3::String joined = Wm3::joinFields(fields);
  Wm3::TArray<Wm3::String> again(1, 1);
  check(Wm3::decodeFields(joined.getText(), joined.getLength(), again));
  check(again.getQuantity() == fields.getQuantity());
  for (int i = 0; i < fields.getQuantity(); ++i) check(again[i] == fields[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  OfflineServer server;
  std::string line;
  for (std::size_t i = 0; i <= size; ++i) {
    const char c = i < size ? static_cast<char>(data[i]) : '\n';
    if (c == '\r') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty() && line[0] == '<') {
      Wm3::String request(static_cast<int>(line.size() - 1), line.data() + 1);
      Wm3::String joined;
      const bool succeeded = server.handleLineText(Wm3::String("child"), request, joined);
      Wm3::String reply = Wm3::formatReply(succeeded, joined);
      check(reply.getLength() > 0 && reply.getText()[reply.getLength() - 1] == '\n');
    } else if (!line.empty() && line[0] == '>') {
      Wm3::TArray<Wm3::String> fields(1, 1);
      Wm3::decodeFields(line.data() + 1, static_cast<int>(line.size() - 1), fields);
      check(fields.getQuantity() >= 1);
    }
    roundTrip(line);
    line.clear();
  }
  return 0;
}
