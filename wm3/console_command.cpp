/*
 * Keeps the process-wide table from names to command objects, which commands enter in their
 * constructor and leave in their destructor.
 */
#include "wm3/console_command.h"

namespace Wm3 {

THashTable<String, ConsoleCommand*>& consoleCommands() {
  static THashTable<String, ConsoleCommand*> registry(128);
  return registry;
}

namespace {
// Constructed during static initialisation, before any command registers.
[[maybe_unused]] THashTable<String, ConsoleCommand*>& gRegistry = consoleCommands();
}  // namespace

ConsoleCommand::ConsoleCommand(const String& name, const String& usage, int argumentCount)
    : name_(name), argumentCount_(argumentCount), usage_(usage) {
  consoleCommands().insert(name_, this);
}

ConsoleCommand::~ConsoleCommand() { consoleCommands().remove(name_); }

void deleteConsoleCommands() {
  THashTable<String, ConsoleCommand*>& registry = consoleCommands();
  String name;
  // Each delete changes the table being walked, which works because getFirst and getNext have
  // already stepped past the entry they return.
  for (ConsoleCommand** c = registry.getFirst(&name); c != nullptr; c = registry.getNext(&name)) delete *c;
}

}  // namespace Wm3
