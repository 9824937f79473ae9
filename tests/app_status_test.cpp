#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "app/status.h"
#include "app/ui_texts.h"

namespace {

using app::Status;

// Texts as the transport, the engine and the log have always written them.
TEST(AppStatus, TextsAndLogLinesFillTheirArgumentsInOrder) {
  const struct {
    Status status;
    std::vector<std::string> arguments;
    const char* text;
    const char* logLine;
  } cases[] = {
      {Status::kNetHostNotFound, {}, "E402: connection failed (socket gethostbyname)", ""},
      {Status::kNetResponseTooLarge,
       {"4096"},
       "E407: receiving failed (response larger than 4096 bytes)",
       ""},
      // A missing argument leaves nothing; one too many is not used.
      {Status::kNetResponseTooLarge, {}, "E407: receiving failed (response larger than  bytes)", ""},
      {Status::kEngineBadUrl, {"host/a%1b", "unused"}, "Couldn't download URL: bad format.\nhost/a%1b", ""},
      {Status::kEngineRefused, {"why"}, "why", "refused: why"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(app::statusText(c.status, c.arguments), c.text);
    EXPECT_EQ(app::statusLogLine(c.status, c.arguments), c.logLine);
    const app::Report report{c.status, c.arguments};
    EXPECT_EQ(report.text(), c.text);
    EXPECT_FALSE(report.ok());
  }
  EXPECT_TRUE(app::Report{}.ok());
}

TEST(AppStatus, WideTextsWidenBytesAndTakeTheUserInterfaceText) {
  app::resetUiTexts();
  EXPECT_EQ(app::statusTextWide(Status::kEngineBadUrl, {"\xFC/x"}),
            u"Couldn't download URL: bad format.\n\u00fc/x");
  EXPECT_EQ(app::statusTextWide(Status::kEngineNoData), app::uiTexts[app::TEXT_NO_DATA]);
  EXPECT_FALSE(app::uiTexts[app::TEXT_NO_DATA].empty());
}

// A code names one status: "Exxx", never two rows with the same.
TEST(AppStatus, EveryCodeIsOneStatus) {
  std::map<std::string, int> seen;
  for (int i = 0; i < static_cast<int>(Status::kCount); ++i) {
    const app::StatusEntry& entry = app::statusEntry(static_cast<Status>(i));
    EXPECT_EQ(static_cast<int>(entry.status), i);
    const std::string code = entry.code;
    if (code.empty()) continue;
    EXPECT_TRUE(code.size() == 4 && code[0] == 'E' && std::isdigit(static_cast<unsigned char>(code[1])) &&
                std::isdigit(static_cast<unsigned char>(code[2])) &&
                std::isdigit(static_cast<unsigned char>(code[3])))
        << code;
    EXPECT_EQ(seen[code]++, 0) << "code " << code << " stands for more than one status";
  }
  EXPECT_GE(seen.size(), 19u);
  // Outside the table: the first row, never a read past its end.
  EXPECT_EQ(app::statusEntry(static_cast<Status>(0xFFFF)).status, Status::kOk);
}

}  // namespace
