// The statistics tree and the four console commands that inspect it:
// ListStat, GetStat, ResetStat and FreezeStat.
#pragma once
#include "wm3/array.h"
#include "wm3/console_command.h"
#include "wm3/string.h"

namespace Wm3 {

struct StatisticEntry {
  int value = 0;
};

// A node owns its children and its entries.
class StatisticsNode {
 public:
  explicit StatisticsNode(const String& id) : id_(id) {}
  virtual ~StatisticsNode();
  StatisticsNode(const StatisticsNode&) = delete;
  StatisticsNode& operator=(const StatisticsNode&) = delete;

  // A text describing the node: its id and the values of its entries.
  virtual void describe(String& text) const;

  const String& getId() const { return id_; }
  TArray<StatisticsNode*>& children() { return children_; }
  TArray<StatisticEntry*>& statistics() { return statistics_; }

  int kind = 0;

 private:
  String id_;
  TArray<StatisticsNode*> children_{1, 1};
  TArray<StatisticEntry*> statistics_{1, 1};
};

// The process-wide root (none at start). Setting a new root deletes the old
// one; a root still set is deleted when the process ends.
StatisticsNode* statisticsRoot();
void setStatisticsRoot(StatisticsNode* root);

// Set by FreezeStat; read by nothing in this program.
bool& statisticsFrozen();

// Walks from the root through the children named by the arguments, in
// order; none when a name is not found or there is no root.
StatisticsNode* findStatisticsNode(const TArray<String>& path);

class ListStatisticsCommand : public ConsoleCommand {
 public:
  ListStatisticsCommand();
  bool execute(const TArray<String>& arguments, TArray<String>& response) override;
};

class GetStatisticsCommand : public ConsoleCommand {
 public:
  GetStatisticsCommand();
  bool execute(const TArray<String>& arguments, TArray<String>& response) override;
};

class ResetStatisticsCommand : public ConsoleCommand {
 public:
  ResetStatisticsCommand();
  bool execute(const TArray<String>& arguments, TArray<String>& response) override;
};

class FreezeStatisticsCommand : public ConsoleCommand {
 public:
  FreezeStatisticsCommand();
  bool execute(const TArray<String>& arguments, TArray<String>& response) override;
};

// The shell's set: GetStat, ListStat, ResetStat, FreezeStat, in that order.
void createStatisticsCommands();

}  // namespace Wm3
