// The watchdog server: starts programs as children on pipes, serves their
// requests (Execute, Schedule, SetParameter, GetParameter, LogToConsole), sends
// them requests of its own and reports a child's non-zero exit code.
#pragma once
#include <cstddef>
#include <string>

#include "platform/child_process.h"
#include "wm3/array.h"
#include "wm3/hash_table.h"
#include "wm3/string.h"

namespace Wm3 {

// Called for a child that ended with a code other than 0, and with -1000 for a
// program that could not be started.
using WatchdogExitCallback = void (*)(const String& program, const String& arguments, int exitCode,
                                      const String& logFile);

constexpr int kWatchdogStartFailed = -1000;

// A line from a child may hold up to this many bytes. The rest of a longer
// line is read and thrown away up to its LF; the line is not handled, and if
// it was a request the child is answered "<ERROR;;line too long" so that it
// does not wait for a reply. One watchdog.log line notes each such line.
constexpr int kWatchdogMaxLineBytes = 1024 * 1024;

// Replies and requests to a child are written without waiting. What its input
// pipe does not take at once waits in a queue of up to this many bytes, sent
// on later polls; a message that does not fit the queue is dropped whole.
// The first drop is noted in watchdog.log, the next only after the queue has
// been empty again.
constexpr std::size_t kWatchdogMaxQueuedBytes = 1024 * 1024;

// What a child's requests may make the server hold, so that a game cannot
// grow the updater's memory without end (each far above what a game needs:
// a few parameters of a few bytes, one or two helper programs). A request
// past a limit is refused with the protocol's error reply ("<ERROR;;" and
// the reason) and one short watchdog.log line; what is stored stays as it was.
// Parameters set through SetParameter: at most this many names...
constexpr int kWatchdogMaxParameters = 4096;
// ...each name at most this long (also the limit of a process name in
// Execute and Schedule)...
constexpr int kWatchdogMaxNameBytes = 1024;
// ...and all names and values together at most this many bytes. Replacing a
// value counts the new one instead of the old.
constexpr std::size_t kWatchdogMaxParameterBytes = std::size_t{8} << 20;
// Execute requests while this many children run, and Schedule requests while
// this many entries wait, are refused.
constexpr int kWatchdogMaxChildren = 16;
// The program, arguments and log file of Execute and Schedule: at most this
// long each (a Windows command line holds at most 32767 characters).
constexpr int kWatchdogMaxCommandFieldBytes = 32 * 1024;

// The command line a child is started with: program, a blank, the server's
// command line (empty until start), a blank, the arguments.
String childCommandLine(const String& program, const String& serverCommandLine, const String& arguments);

// The one server of the executable; tests and the fuzz target replace how a
// child is started and where LogToConsole writes.
class WinWatchdogServer {
 public:
  struct Request {
    int id = 0;
    String processName;
    String command;
    bool failed = false;
    bool answered = false;
    TArray<String> response;
  };

  struct ProcessRecord {
    String name;
    String program;
    String arguments;
    String logFile;
    platform::ChildHandles handles;
    TArray<unsigned char> lineBuffer;
    // Set while the rest of an overlong line is thrown away; kind is its first byte.
    bool skippingLine = false;
    char skippedKind = 0;
    // Bytes written to the child's pipe so far only in part or not at all.
    std::string outgoing;
    bool droppingOutgoing = false;
  };

  WinWatchdogServer();
  virtual ~WinWatchdogServer();
  WinWatchdogServer(const WinWatchdogServer&) = delete;
  WinWatchdogServer& operator=(const WinWatchdogServer&) = delete;

  void setParameter(const String& name, const String& value);
  void getParameter(const String& name, String& value);
  bool execute(const String& name, const String& program, const String& arguments, const String& logFile);
  void schedule(const String& name, const String& program, const String& arguments, const String& logFile);
  // The text and a line feed, as UTF-8, on this process's standard output.
  virtual void logToConsole(const std::u16string& text);
  int sendRequest(const String& processName, const String& command, const TArray<String>& arguments);
  bool queryRequest(int id, bool& failed, TArray<String>& response);

  // Stores the three, then runs every value of the option "command" of the
  // command line as a request line (without its leading "<").
  void start(const String& serverName, const String& commandLine, WatchdogExitCallback exitCallback);
  // Serves the children's pipes; true while at least one child runs.
  bool poll();
  bool executeCommand(const String& client, const String& command, const TArray<String>& arguments,
                      TArray<String>& response);
  // One request line (the text after "<"): decoded and run.
  bool handleLine(const String& client, const String& line, TArray<String>& response);
  bool handleLineText(const String& client, const String& line, String& responseText);
  virtual ProcessRecord* createChildProcess(const String& name, const String& program,
                                            const String& arguments, const String& logFile);

 private:
  void servePipe(ProcessRecord& process);
  void handleClientLine(ProcessRecord& process, const String& line);
  void handleAnswer(const ProcessRecord& process, const String& text);
  void takeByte(ProcessRecord& process, char c);
  enum class Delivery { queued, dropped, failed };
  Delivery sendToChild(ProcessRecord& process, const String& text);
  static bool flushToChild(ProcessRecord& process);
  void startScheduled();
  // Empty when the request may be served, else why it is refused.
  String requestBeyondLimits(const String& command, const TArray<String>& arguments);
  int runningChildren() const;
  static void releaseProcess(ProcessRecord* process);

  TArray<ProcessRecord*> processes_{1, 1};
  String serverCommandLine_;
  WatchdogExitCallback exitCallback_ = nullptr;
  THashTable<String, String> parameters_{128};
  std::size_t parameterBytes_ = 0;  // names and values in parameters_
  bool limitRefused_ = false;       // the request being handled was refused at a limit
  TArray<ProcessRecord*> scheduled_{1, 1};
  THashTable<int, Request*> requestsById_{128};
  THashTable<String, TArray<Request*>> requestsByProcess_{128};
  int nextRequestId_ = 0;
  String serverName_;
};

}  // namespace Wm3
