// The watchdog's request lines and replies, without any child process.
#include <gtest/gtest.h>

#include <string>

#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "wm3/logger.h"
#include "wm3/watchdog.h"
#include "wm3/watchdog_protocol.h"

namespace {

using Wm3::String;
using Wm3::TArray;

// Copies by length, so a zero byte inside the field does not shorten the text.
std::string text(const String& s) {
  return std::string(s.getText(), static_cast<std::size_t>(s.getLength()));
}

// The reply a child would get for a request line (the text after "<").
std::string replyTo(Wm3::WinWatchdogServer& server, const char* line) {
  // handleLineText fills this with the answer's fields or the error text, and its result tells
  // formatReply whether to begin with OK or ERROR.
  String joined;
  bool ok = server.handleLineText(String("game"), String(line), joined);
  return text(Wm3::formatReply(ok, joined));
}

TEST(WatchdogProtocol, EscapesTheFiveCharactersAndDecodesThemBack) {
  String raw("a\nb&c;d=e\\f<g>");
  String escaped = Wm3::escapeField(raw);
  // Each escape is a backslash and the character's two-digit decimal code: newline 10, & 38, ; 59,
  // = 61 and backslash 92. The angle brackets pass unchanged.
  EXPECT_EQ(text(escaped), "a\\10b\\38c\\59d\\61e\\92f<g>");
  String decoded;
  ASSERT_TRUE(Wm3::decodeField(escaped.getText(), escaped.getLength(), decoded));
  EXPECT_EQ(text(decoded), text(raw));
}

TEST(WatchdogProtocol, RejectsEveryOtherBackslashSequence) {
  // Covers codes outside the five, sequences cut short by the end, and letters in place of digits.
  // The last one shows that valid text before the fault does not save the field.
  for (const char* bad : {"\\99", "\\00", "x\\5", "\\", "\\a1", "\\1a", "ok\\0"}) {
    String decoded;
    EXPECT_FALSE(Wm3::decodeField(bad, static_cast<int>(std::string(bad).size()), decoded)) << bad;
  }
}

TEST(WatchdogProtocol, SplitsAtEverySemicolon) {
  TArray<String> fields(1, 1);
  // The ten characters hold four bare semicolons and so give five fields, the empty ones at both
  // ends included. The escaped semicolon does not split, since \59 is decoded only inside its
  // field.
  ASSERT_TRUE(Wm3::decodeFields(";a;;b\\59c;", 10, fields));
  ASSERT_EQ(fields.getQuantity(), 5);
  EXPECT_EQ(text(fields[0]), "");
  EXPECT_EQ(text(fields[1]), "a");
  EXPECT_EQ(text(fields[2]), "");
  EXPECT_EQ(text(fields[3]), "b;c");
  EXPECT_EQ(text(fields[4]), "");
  TArray<String> empty(1, 1);
  Wm3::decodeFields("", 0, empty);
  // Empty text is one empty field, not zero fields.
  EXPECT_EQ(empty.getQuantity(), 1);
}

TEST(WatchdogProtocol, AnswersEveryReplyForm) {
  Wm3::WinWatchdogServer server;
  server.setParameter(String("versionhash"), String("0123abcd"));
  server.setParameter(String("odd"), String("x;y"));
  struct Case {
    const char* line;
    const char* reply;
  };
  // The lines run in order against one server. A parameter that was never set is answered like an
  // empty one, with a bare OK, and command names must match in case.
  const Case cases[] = {
      {"SetParameter;lang;de", "<OK\n"},
      {"GetParameter;versionhash", "<OK;0123abcd\n"},
      {"GetParameter;never set", "<OK\n"},
      {"GetParameter;odd", "<OK;x\\59y\n"},
      {"Execute;a;b", "<ERROR;;invalid number of arguments\n"},
      {"SetParameter;only", "<ERROR;;invalid number of arguments\n"},
      {"GetParameter", "<ERROR;;invalid number of arguments\n"},
      {"SetParameter;x\\99;v", "<ERROR;;could not decode\n"},
      {"Reboot", "<ERROR;;unknown command\n"},
      {"setparameter;a;b", "<ERROR;;unknown command\n"},
      {"Schedule;n;p;a;l", "<OK\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(replyTo(server, c.line), c.reply) << c.line;
  // A failure keeps its semicolon even without text, whereas a success without text has none.
  EXPECT_EQ(text(Wm3::formatReply(false, String())), "<ERROR;\n");
}

TEST(WatchdogProtocol, EscapedSemicolonBelongsToTheName) {
  Wm3::WinWatchdogServer server;
  EXPECT_EQ(replyTo(server, "SetParameter;a\\59b;value"), "<OK\n");
  String value;
  server.getParameter(String("a;b"), value);
  EXPECT_EQ(text(value), "value");
  // value still holds "value" from the query above, so this also shows that a miss empties the
  // output.
  server.getParameter(String("a"), value);
  EXPECT_EQ(text(value), "");
}

TEST(WatchdogProtocol, SetParameterReplacesAndLogToConsoleDecodesUtf8) {
  struct Console : Wm3::WinWatchdogServer {
    std::u16string seen;
    // Catches the converted text, so the test can compare it without a console.
    void logToConsole(const std::u16string& t) override { seen = t; }
  } server;
  replyTo(server, "SetParameter;k;1");
  // The second value must replace the first, not be added beside it.
  replyTo(server, "SetParameter;k;2");
  String value;
  server.getParameter(String("k"), value);
  EXPECT_EQ(text(value), "2");
  EXPECT_EQ(replyTo(server,
                    "LogToConsole;Gr\xC3\xBC\xC3\x9F"
                    "e"),
            "<OK\n");
  EXPECT_EQ(server.seen, u"Gr\u00FC\u00DFe");
}

// The callback is a plain function without a context argument, so its results go into globals.
int gStartFailures = 0;
std::string gFailedProgram;
void noteStartFailure(const String& program, const String&, int code, const String&) {
  // Only the start-failure code is counted, while the program name is taken from every call.
  if (code == Wm3::kWatchdogStartFailed) ++gStartFailures;
  gFailedProgram = text(program);
}

TEST(WatchdogProtocol, ExecuteOfAMissingProgramFailsWithoutMessageAndReachesTheCallback) {
  if (testing_support::testsUnderEmulator()) {
    GTEST_SKIP() << "under qemu-i386 a program that cannot be started is not reported: posix_spawn learns "
                    "of the failed exec through memory it shares with the child (CLONE_VM|CLONE_VFORK), and "
                    "the emulator starts that child as a plain fork; runs natively and in the 64-bit build";
  }
  testing_support::ScopedTempCwd cwd;
  ASSERT_TRUE(Wm3::openWatchdogLog());
  Wm3::WinWatchdogServer server;
  // Hands over the callback, so it has to come before the request that is meant to fail.
  server.start(String("server"), String("updater"), noteStartFailure);
  gStartFailures = 0;
  EXPECT_EQ(replyTo(server, "Execute;x;no-such-program-here;;x.log"), "<ERROR;\n");
  EXPECT_EQ(gStartFailures, 1);
  EXPECT_EQ(gFailedProgram, "no-such-program-here");
  Wm3::closeWatchdogLog();
}

TEST(WatchdogProtocol, StartRunsEveryCommandOptionAndLogsIt) {
  testing_support::ScopedTempCwd cwd;
  ASSERT_TRUE(Wm3::openWatchdogLog());
  Wm3::WinWatchdogServer server;
  server.start(String("server"),
               String("updater -command SetParameter;lang;fr -x -command GetParameter;lang"), nullptr);
  Wm3::closeWatchdogLog();
  String value;
  server.getParameter(String("lang"), value);
  EXPECT_EQ(text(value), "fr");
  std::string log = testing_support::readFileBytes("watchdog.log");
  std::string narrow;
  // Skips the two-byte mark and keeps the low byte of each pair, which is enough for the ASCII
  // searched for below.
  for (std::size_t i = 2; i + 1 < log.size(); i += 2) narrow += log[i];
  EXPECT_NE(narrow.find("executing 'SetParameter;lang;fr'"), std::string::npos) << narrow;
  // The SetParameter succeeds without any text, so its logged response is empty.
  EXPECT_NE(narrow.find("response ''"), std::string::npos);
  EXPECT_NE(narrow.find("response 'fr'"), std::string::npos);
}

TEST(WatchdogProtocol, RequestsNeedARunningProcess) {
  testing_support::ScopedTempCwd cwd;
  Wm3::WinWatchdogServer server;
  TArray<String> none(1, 1);
  // No child named "game" runs, so there is nothing to send to and no request number is given out.
  EXPECT_EQ(server.sendRequest(String("game"), String("Ping"), none), -1);
  bool failed = false;
  // No request was ever accepted, so number 0 is unknown.
  EXPECT_FALSE(server.queryRequest(0, failed, none));
}

TEST(WatchdogProtocol, ChildCommandLineKeepsTwoBlanksBeforeStart) {
  // The empty middle part still gets a blank on each side, which leaves two in a row.
  EXPECT_EQ(text(Wm3::childCommandLine(String("game.exe"), String(), String("-a 1"))), "game.exe  -a 1");
  EXPECT_EQ(text(Wm3::childCommandLine(String("game.exe"), String("upd.exe -x"), String("-a 1"))),
            "game.exe upd.exe -x -a 1");
}

}  // namespace
