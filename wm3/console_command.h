// Console commands: named objects with a usage text and an argument count,
// registered process-wide under their name.
#pragma once
#include "wm3/array.h"
#include "wm3/hash_table.h"
#include "wm3/string.h"

namespace Wm3 {

class ConsoleCommand {
 public:
  // Registers the command under its name unless that name is taken already
  // (then this one stays unregistered, without an error).
  ConsoleCommand(const String& name, const String& usage, int argumentCount);
  // Removes the registry entry of its name, whichever command that holds.
  virtual ~ConsoleCommand();
  ConsoleCommand(const ConsoleCommand&) = delete;
  ConsoleCommand& operator=(const ConsoleCommand&) = delete;

  // Appends the answer texts to the response.
  virtual bool execute(const TArray<String>& arguments, TArray<String>& response) = 0;

  const String& getName() const { return name_; }
  int getArgumentCount() const { return argumentCount_; }
  const String& getUsage() const { return usage_; }

 private:
  String name_;
  int argumentCount_;  // -1: any number
  String usage_;
};

THashTable<String, ConsoleCommand*>& consoleCommands();

// Deletes every registered command (each removes its own entry).
void deleteConsoleCommands();

}  // namespace Wm3
