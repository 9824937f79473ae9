#include "app/status.h"

#include <cstddef>

#include "app/ui_texts.h"
#include "platform/unicode.h"

namespace app {
namespace {

using S = Status;

// One row a status, in the order of the enum (checked below).
constexpr StatusEntry kTable[] = {
    {S::kOk, "", "", "", -1},

    // --- the transport (net/) ---
    // They go to logNet.txt and to whoever asks a transfer for its error, never
    // to updater.log by themselves.
    {S::kNetThreadFailed, "E001", "failed to create thread (cause %1)", "", -1},
    {S::kNetCannotConnect, "E101", "cannot connect in this state (function call)", "", -1},
    {S::kNetCannotDisconnect, "E102", "cannot disconnect in this state (function call)", "", -1},
    {S::kNetCannotSend, "E103", "cannot send in this state (function call)", "", -1},
    {S::kNetCannotReceive, "E104", "cannot receive in this state (function call)", "", -1},
    {S::kNetConnectFailed, "E401", "connection failed (socket connect)", "", -1},
    {S::kNetHostNotFound, "E402", "connection failed (socket gethostbyname)", "", -1},
    {S::kNetSendFailed, "E403", "sending failed (send data)", "", -1},
    {S::kNetSelectFailed, "E405", "checking for data failed (socket select)", "", -1},
    {S::kNetReceiveTimeout, "E406", "receiving failed (timeout)", "", -1},
    {S::kNetResponseTooLarge, "E407", "receiving failed (response larger than %1 bytes)", "", -1},
    {S::kNetReceiveTooSlow, "E408", "receiving failed (fewer than %1 bytes in %2 s)", "", -1},
    {S::kNetOutOfMemory, "E409", "receiving failed (out of memory)", "", -1},
    // The same text as E401 on purpose; only the code tells them apart.
    {S::kNetNonBlockingFailed, "E411", "connection failed (socket connect)", "", -1},
    {S::kNetAlreadyStarted, "E901", "already started up", "", -1},
    {S::kNetNotStarted, "E902", "not started up", "", -1},
    {S::kNetStartupFailed, "E911", "startup failed (socket startup) (cause: %1)", "", -1},
    {S::kNetCleanupFailed, "E912", "error during shutdown (socket cleanup) (cause: %1)", "", -1},
    {S::kNetShutdownLeftConnections, "E913", "shutdown did not wait for every connection (%1 left)", "", -1},
    // "occured" is spelled so on purpose: peers and old logs match this text.
    {S::kNetNoConnection, "", "an unspecified error occured.", "", -1},

    // --- the update engine (engine/) ---

    // --- the builder and the publisher's tools (builder/, tools/) ---

};

constexpr bool inEnumOrder() {
  for (std::size_t i = 0; i < sizeof kTable / sizeof kTable[0]; ++i) {
    if (static_cast<std::size_t>(kTable[i].status) != i) return false;
  }
  return sizeof kTable / sizeof kTable[0] == static_cast<std::size_t>(Status::kCount);
}
static_assert(inEnumOrder(), "app/status.cpp: one row per status, in the order of the enum");

template <typename Char, typename Argument>
std::basic_string<Char> fill(std::basic_string_view<Char> pattern, const Argument* arguments, std::size_t count) {
  std::basic_string<Char> out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == Char('%') && i + 1 < pattern.size() && pattern[i + 1] >= Char('1') &&
        pattern[i + 1] <= Char('9')) {
      const std::size_t n = static_cast<std::size_t>(pattern[i + 1] - Char('1'));
      if (n < count) {
        for (char c : std::string_view(arguments[n])) out += Char(static_cast<unsigned char>(c));
      }
      ++i;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

std::string withCode(const StatusEntry& entry, std::string text) {
  if (entry.code[0] == 0) return text;
  return std::string(entry.code) + ": " + text;
}

}  // namespace

const StatusEntry& statusEntry(Status status) {
  const std::size_t index = static_cast<std::size_t>(status);
  return kTable[index < static_cast<std::size_t>(Status::kCount) ? index : 0];
}

std::string statusText(Status status, std::initializer_list<std::string_view> arguments) {
  const StatusEntry& entry = statusEntry(status);
  return withCode(entry, fill<char>(entry.text, arguments.begin(), arguments.size()));
}

std::string statusText(Status status, const std::vector<std::string>& arguments) {
  const StatusEntry& entry = statusEntry(status);
  return withCode(entry, fill<char>(entry.text, arguments.data(), arguments.size()));
}

std::u16string statusTextWide(Status status, const std::vector<std::string>& arguments) {
  const StatusEntry& entry = statusEntry(status);
  if (entry.uiText >= 0) {
    return fill<char16_t>(uiTexts[static_cast<std::size_t>(entry.uiText)], arguments.data(), arguments.size());
  }
  return platform::widenBytes(statusText(status, arguments));
}

std::string statusLogLine(Status status, const std::vector<std::string>& arguments) {
  const StatusEntry& entry = statusEntry(status);
  return fill<char>(entry.logLine, arguments.data(), arguments.size());
}

}  // namespace app
