/*
 * Holds a process-wide tree of named counters and lets console commands list, print and zero it.
 * ListStat and GetStat both resolve their arguments to a node through findStatisticsNode, while
 * ResetStat works on the whole tree from the root. The root holder owns the tree, and each node
 * deletes its children and entries in turn. FreezeStat touches no node; it only sets a separate
 * flag.
 */
#include "wm3/statistics.h"

#include <cstdio>
#include <memory>

namespace Wm3 {

namespace {
std::unique_ptr<StatisticsNode>& rootHolder() {
  static std::unique_ptr<StatisticsNode> root;
  return root;
}

// Recurses depth first and zeroes the values in place; nodes and entries stay, so pointers to them
// remain valid.
void resetNode(StatisticsNode& node) {
  for (int i = 0; i < node.children().getQuantity(); ++i) resetNode(*node.children()[i]);
  for (int i = 0; i < node.statistics().getQuantity(); ++i) node.statistics()[i]->value = 0;
}
}  // namespace

StatisticsNode::~StatisticsNode() {
  for (int i = 0; i < children_.getQuantity(); ++i) delete children_[i];
  for (int i = 0; i < statistics_.getQuantity(); ++i) delete statistics_[i];
}

void StatisticsNode::describe(String& text) const {
  text = id_;
  for (int i = 0; i < statistics_.getQuantity(); ++i) {
    // The longest value, " -2147483648", needs 12 characters and the terminator, so 16 are enough.
    char value[16];
    std::snprintf(value, sizeof value, " %d", statistics_[i]->value);
    text += String(value);
  }
}

StatisticsNode* statisticsRoot() { return rootHolder().get(); }
// The holder deletes the old tree, so node pointers obtained earlier dangle afterwards. The new
// root must come from new and have no other owner.
void setStatisticsRoot(StatisticsNode* root) { rootHolder().reset(root); }

bool& statisticsFrozen() {
  static bool frozen = false;
  return frozen;
}

// The first element names a child of the root, not the root itself, so an empty path yields the
// root. Among siblings with the same id the first one wins.
StatisticsNode* findStatisticsNode(const TArray<String>& path) {
  StatisticsNode* node = statisticsRoot();
  for (int a = 0; node != nullptr && a < path.getQuantity(); ++a) {
    StatisticsNode* next = nullptr;
    for (int c = 0; c < node->children().getQuantity(); ++c) {
      if (node->children()[c]->getId() == path[a]) {
        next = node->children()[c];
        break;
      }
    }
    node = next;
  }
  return node;
}

ListStatisticsCommand::ListStatisticsCommand()
    : ConsoleCommand("ListStat", "ListStat;[<parentN id>;...;<parent0 id>]", -1) {}

// Without a root, or when the path leads nowhere, the answer is empty.
bool ListStatisticsCommand::execute(const TArray<String>& arguments, TArray<String>& response) {
  StatisticsNode* node = findStatisticsNode(arguments);
  if (node == nullptr) return true;
  for (int i = 0; i < node->children().getQuantity(); ++i) response.append(node->children()[i]->getId());
  return true;
}

GetStatisticsCommand::GetStatisticsCommand()
    : ConsoleCommand("GetStat", "GetStat;[<parentN id>;...;<parent0 id>];<statistics id>", -1) {}

// Without a root every query answers "statistics not found".
bool GetStatisticsCommand::execute(const TArray<String>& arguments, TArray<String>& response) {
  // Every argument, the last included, is taken as a node id, and the answer covers all entries of
  // the node reached. Without arguments that is the root.
  StatisticsNode* node = findStatisticsNode(arguments);
  if (node == nullptr) {
    response.append(String("statistics not found"));
    return true;
  }
  String text;
  node->describe(text);
  response.append(text);
  return true;
}

ResetStatisticsCommand::ResetStatisticsCommand() : ConsoleCommand("ResetStat", "ResetStat", 0) {}

bool ResetStatisticsCommand::execute(const TArray<String>&, TArray<String>&) {
  if (StatisticsNode* root = statisticsRoot()) resetNode(*root);
  return true;
}

FreezeStatisticsCommand::FreezeStatisticsCommand() : ConsoleCommand("FreezeStat", "FreezeStat", 1) {}

bool FreezeStatisticsCommand::execute(const TArray<String>& arguments, TArray<String>&) {
  // Only a first argument of exactly "0" clears the flag; no argument, "1" or "00" sets it.
  statisticsFrozen() = arguments.getQuantity() == 0 || arguments[0] != String("0");
  return true;
}

// The pointers are not kept here because each constructor registers its object;
// deleteConsoleCommands later frees them through the registry.
void createStatisticsCommands() {
  // A name already taken keeps its command; a second set is not made.
  if (consoleCommands().find(String("GetStat")) == nullptr) new GetStatisticsCommand;
  if (consoleCommands().find(String("ListStat")) == nullptr) new ListStatisticsCommand;
  if (consoleCommands().find(String("ResetStat")) == nullptr) new ResetStatisticsCommand;
  if (consoleCommands().find(String("FreezeStat")) == nullptr) new FreezeStatisticsCommand;
}

}  // namespace Wm3
