// The console command registry and the statistics commands.
#include <gtest/gtest.h>

#include <string>

#include "wm3/statistics.h"

namespace {

using Wm3::String;
using Wm3::TArray;

// Built from the stored length, so a zero byte inside the string would not cut the comparison
// short.
std::string text(const String& s) {
  return std::string(s.getText(), static_cast<std::size_t>(s.getLength()));
}

TArray<String> args(std::initializer_list<const char*> list) {
  TArray<String> a(1, 1);
  for (const char* s : list) a.append(String(s));
  return a;
}

// Runs a command by its registered name and joins the response lines with '|', so one string
// comparison checks their number, order and text. Every run also expects execute to return true: a
// statistic that is not found is reported as response text, not as a failed call.
std::string run(const char* name, std::initializer_list<const char*> arguments) {
  Wm3::ConsoleCommand** command = Wm3::consoleCommands().find(String(name));
  if (command == nullptr) return "<unregistered>";
  TArray<String> response(1, 1);
  EXPECT_TRUE((*command)->execute(args(arguments), response));
  std::string joined;
  for (int i = 0; i < response.getQuantity(); ++i) {
    if (i > 0) joined += '|';
    joined += text(response[i]);
  }
  return joined;
}

// The registry and the statistics root are global, so each test registers the commands anew and
// clears both afterwards.
class ConsoleCommands : public testing::Test {
 protected:
  void SetUp() override { Wm3::createStatisticsCommands(); }
  void TearDown() override {
    Wm3::deleteConsoleCommands();
    Wm3::setStatisticsRoot(nullptr);
  }
};

TEST_F(ConsoleCommands, TheFourRegisterWithTheirUsage) {
  EXPECT_EQ(Wm3::consoleCommands().getQuantity(), 4);
  struct Case {
    const char* name;
    const char* usage;
    int count;
  };
  // A count of -1 goes with the two usages that take a varying number of ids.
  const Case cases[] = {
      {"ListStat", "ListStat;[<parentN id>;...;<parent0 id>]", -1},
      {"GetStat", "GetStat;[<parentN id>;...;<parent0 id>];<statistics id>", -1},
      {"ResetStat", "ResetStat", 0},
      {"FreezeStat", "FreezeStat", 1},
  };
  for (const Case& c : cases) {
    Wm3::ConsoleCommand** command = Wm3::consoleCommands().find(String(c.name));
    ASSERT_NE(command, nullptr) << c.name;
    EXPECT_EQ(text((*command)->getUsage()), c.usage);
    EXPECT_EQ((*command)->getArgumentCount(), c.count);
  }
  // TearDown calls this once more, so it must also work on an empty registry.
  Wm3::deleteConsoleCommands();
  EXPECT_EQ(Wm3::consoleCommands().getQuantity(), 0);
}

TEST_F(ConsoleCommands, ASecondCommandOfTheSameNameStaysOutButRemovesTheFirstWhenDeleted) {
  Wm3::ConsoleCommand* first = *Wm3::consoleCommands().find(String("GetStat"));
  // Constructing a command registers it, but a name already taken keeps its first holder.
  auto* second = new Wm3::GetStatisticsCommand;
  EXPECT_EQ(*Wm3::consoleCommands().find(String("GetStat")), first);
  // The destructor unregisters by name, so this takes out the entry that points to the first
  // command. The fixture can then no longer reach that one, and the test has to delete it itself.
  delete second;
  EXPECT_EQ(Wm3::consoleCommands().find(String("GetStat")), nullptr);
  delete first;  // no longer registered; its own removal finds nothing
}

TEST_F(ConsoleCommands, FreezeOnlyUnfreezesOnTheTextZero) {
  struct Case {
    std::initializer_list<const char*> arguments;
    bool frozen;
  };
  const Case cases[] = {{{}, true}, {{"0"}, false}, {{"00"}, true}, {{"1"}, true}, {{""}, true}};
  for (const Case& c : cases) {
    // Starts from the opposite state, so a command that did nothing would fail: for "0" the flag
    // is set to true first and must end up false.
    Wm3::statisticsFrozen() = !c.frozen;
    run("FreezeStat", c.arguments);
    EXPECT_EQ(Wm3::statisticsFrozen(), c.frozen);
  }
}

TEST_F(ConsoleCommands, WithoutARootNothingFails) {
  EXPECT_EQ(run("ListStat", {}), "");
  EXPECT_EQ(run("ListStat", {"net"}), "");
  EXPECT_EQ(run("GetStat", {}), "statistics not found");
  EXPECT_EQ(run("GetStat", {"net", "bytes"}), "statistics not found");
  EXPECT_EQ(run("ResetStat", {}), "");
}

// Ids lead down from the root, whose own id is left out: "net", "bytes" reaches the entry holding
// 7, and no ids at all reach the root with 9. Matching is case-sensitive. An unknown id gives
// ListStat an empty response but GetStat a message.
TEST_F(ConsoleCommands, WalkTheTreeByIds) {
  auto* root = new Wm3::StatisticsNode(String("root"));
  auto* net = new Wm3::StatisticsNode(String("net"));
  auto* disk = new Wm3::StatisticsNode(String("disk"));
  auto* bytes = new Wm3::StatisticsNode(String("bytes"));
  root->children().append(net);
  root->children().append(disk);
  net->children().append(bytes);
  auto* count = new Wm3::StatisticEntry{7};
  auto* total = new Wm3::StatisticEntry{9};
  bytes->statistics().append(count);
  root->statistics().append(total);
  Wm3::setStatisticsRoot(root);

  EXPECT_EQ(run("ListStat", {}), "net|disk");
  EXPECT_EQ(run("ListStat", {"net"}), "bytes");
  EXPECT_EQ(run("ListStat", {"disk", "none"}), "");
  EXPECT_EQ(run("GetStat", {}), "root 9");
  EXPECT_EQ(run("GetStat", {"net", "bytes"}), "bytes 7");
  EXPECT_EQ(run("GetStat", {"net", "packets"}), "statistics not found");
  EXPECT_EQ(run("GetStat", {"Net"}), "statistics not found");
  // The reset must reach the whole tree, from the root's own entry to the one two levels down.
  run("ResetStat", {});
  EXPECT_EQ(count->value, 0);
  EXPECT_EQ(total->value, 0);
}

}  // namespace
