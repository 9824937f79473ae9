/*
 * Runs child processes and talks with them in lines over pipes, driven by repeated calls of poll.
 * start stores the command line and exit callback that later child starts use, so it comes before
 * them. poll collects ended children and gathers bytes from the others into lines. A request line
 * goes through executeCommand and gets a reply; an answer line is stored with a request made by
 * sendRequest, for queryRequest to pick up. Outgoing text waits in a queue per child, and
 * scheduled entries start once no child is running.
 */
#include "wm3/watchdog.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/unicode.h"
#include "wm3/command_line.h"
#include "wm3/logger.h"
#include "wm3/utf8.h"
#include "wm3/watchdog_protocol.h"

namespace Wm3 {

namespace {

String lineText(const TArray<unsigned char>& buffer) {
  // An empty buffer has no element 0 whose address could be taken.
  if (buffer.getQuantity() == 0) return String();
  return String(buffer.getQuantity(), reinterpret_cast<const char*>(&buffer[0]));
}

// The words of a command line as the option tokenizer sees them (blank and
// tab separate, double quotes group); used where the system takes an
// argument vector rather than one text.
std::vector<std::string> commandWords(const String& line) {
  // The tokenizer takes a writable buffer, so it works on a copy; the + 1 brings the terminating 0
  // along.
  std::vector<char> copy(line.getText(), line.getText() + line.getLength() + 1);
  std::vector<std::string> words;
  char* position = nullptr;
  for (char* t = nextToken(copy.data(), " \t", &position); t != nullptr;
       t = nextToken(nullptr, " \t", &position)) {
    words.emplace_back(t);
  }
  return words;
}

}  // namespace

String childCommandLine(const String& program, const String& serverCommandLine, const String& arguments) {
  return program + String(" ") + serverCommandLine + String(" ") + arguments;
}

WinWatchdogServer::WinWatchdogServer() = default;

// Requests are deleted through the table by id only. The lists in requestsByProcess_ hold the same
// pointers and do not own them, so deleting there as well would free each one twice.
WinWatchdogServer::~WinWatchdogServer() {
  for (int i = 0; i < processes_.getQuantity(); ++i) releaseProcess(processes_[i]);
  for (int i = 0; i < scheduled_.getQuantity(); ++i) releaseProcess(scheduled_[i]);
  int id = 0;
  for (Request** r = requestsById_.getFirst(&id); r != nullptr; r = requestsById_.getNext(&id)) delete *r;
}

void WinWatchdogServer::releaseProcess(ProcessRecord* process) {
  // Slots in processes_ can be null while poll is at work, so null is accepted.
  if (process == nullptr) return;
  platform::releaseChild(process->handles);
  delete process;
}

// Keeps parameterBytes_ equal to the bytes of all stored names and values. Replacing leaves the
// name's share alone: "ab" with "xyz" counts 5, and setting it to "q" gives 5 - 3 + 1 = 3. The old
// length must be read before the value is overwritten.
void WinWatchdogServer::setParameter(const String& name, const String& value) {
  const auto valueBytes = static_cast<std::size_t>(value.getLength());
  if (String* stored = parameters_.find(name)) {
    parameterBytes_ = parameterBytes_ - static_cast<std::size_t>(stored->getLength()) + valueBytes;
    *stored = value;
  } else {
    parameters_.insert(name, value);
    parameterBytes_ += static_cast<std::size_t>(name.getLength()) + valueBytes;
  }
}

int WinWatchdogServer::runningChildren() const {
  int n = 0;
  // A null slot is a child that poll has found ended but not yet taken out of the list; it no
  // longer counts against the limit.
  for (int i = 0; i < processes_.getQuantity(); ++i) n += processes_[i] != nullptr ? 1 : 0;
  return n;
}

// Only checks and changes nothing. It indexes the arguments without looking at their number, so
// executeCommand must have compared the count first.
String WinWatchdogServer::requestBeyondLimits(const String& command, const TArray<String>& arguments) {
  if (command == String("SetParameter")) {
    const String& name = arguments[0];
    if (name.getLength() > kWatchdogMaxNameBytes) return String("parameter name too long");
    const String* stored = parameters_.find(name);
    // Only a new name can hit this limit; a known one may still be given a new value when the
    // table is full.
    if (stored == nullptr && parameters_.getQuantity() >= kWatchdogMaxParameters) {
      return String("too many parameters");
    }
    // The total as it would be without this name. Replacing a 10-byte value of a 3-byte name by 20
    // bytes takes off 13 and then adds 23. A result exactly at the limit is accepted.
    const std::size_t without =
        parameterBytes_ -
        (stored != nullptr ? static_cast<std::size_t>(name.getLength() + stored->getLength()) : 0);
    if (without + static_cast<std::size_t>(name.getLength() + arguments[1].getLength()) >
        kWatchdogMaxParameterBytes) {
      return String("parameters too large");
    }
    return String();
  }
  if (command == String("Execute") || command == String("Schedule")) {
    if (arguments[0].getLength() > kWatchdogMaxNameBytes) return String("process name too long");
    for (int i = 1; i < 4; ++i) {
      if (arguments[i].getLength() > kWatchdogMaxCommandFieldBytes) return String("argument too long");
    }
    // The two commands are measured separately: waiting entries do not use up places for running
    // children, nor the other way round.
    const int held = command == String("Execute") ? runningChildren() : scheduled_.getQuantity();
    if (held >= kWatchdogMaxChildren) return String("too many processes");
  }
  return String();
}

void WinWatchdogServer::getParameter(const String& name, String& value) {
  // An unknown name reads as the empty string, just like a parameter set to an empty value.
  const String* stored = parameters_.find(name);
  value = stored != nullptr ? *stored : String();
}

bool WinWatchdogServer::execute(const String& name, const String& program, const String& arguments,
                                const String& logFile) {
  // A failed start is told twice: the callback gets kWatchdogStartFailed with the arguments as
  // requested, and the caller gets false. On success processes_ owns the record until poll or the
  // destructor releases it.
  ProcessRecord* record = createChildProcess(name, program, arguments, logFile);
  if (record == nullptr) {
    if (exitCallback_ != nullptr) exitCallback_(program, arguments, kWatchdogStartFailed, logFile);
    return false;
  }
  processes_.append(record);
  return true;
}

void WinWatchdogServer::schedule(const String& name, const String& program, const String& arguments,
                                 const String& logFile) {
  // This record only carries the four strings until startScheduled hands them to execute, which
  // makes a fresh record for the real child. No process or pipe exists yet.
  ProcessRecord* record = new ProcessRecord;
  record->name = name;
  record->program = program;
  record->arguments = arguments;
  record->logFile = logFile;
  scheduled_.append(record);
}

void WinWatchdogServer::logToConsole(const std::u16string& text) {
  platform::writeStandardOutput(platform::utf16ToUtf8(text) + "\n");
}

// Sends a request to a child and returns its id for queryRequest, or -1 if it could not be queued.
// The line carries no id: command "Ping" with the argument "a;b" goes out as ">Ping;a\59b" and LF,
// and the answer is later matched by order alone.
int WinWatchdogServer::sendRequest(const String& processName, const String& command,
                                   const TArray<String>& arguments) {
  ProcessRecord* target = nullptr;
  for (int i = 0; i < processes_.getQuantity(); ++i) {
    // The search does not stop at a match, so among children of the same name the one appended
    // last is used.
    if (processes_[i] != nullptr && processes_[i]->name == processName) target = processes_[i];
  }
  if (target == nullptr) {
    logError("process %s not found", processName.getText());
    return -1;
  }
  String line = String(">") + escapeField(command);
  String joined = joinFields(arguments);
  if (joined.getLength() > 0) line += String(";") + joined;
  line += String("\n");
  if (sendToChild(*target, line) != Delivery::queued) {
    logError("could not send request!");
    return -1;
  }
  // Registered only after the line was queued. A request recorded for a line that was never sent
  // would wait for an answer and take the one meant for the next request.
  Request* request = new Request;
  request->id = nextRequestId_++;
  request->processName = processName;
  request->command = command;
  requestsById_.insert(request->id, request);
  // Appending keeps each list in sending order, on which handleAnswer relies.
  TArray<Request*>* list = requestsByProcess_.find(processName);
  if (list == nullptr) {
    requestsByProcess_.insert(processName, TArray<Request*>(1, 1));
    list = requestsByProcess_.find(processName);
  }
  list->append(request);
  return request->id;
}

// False means unknown id or no answer yet, and leaves the outputs untouched. True is given once
// per id: the request is then forgotten and deleted, so asking again logs an invalid id.
bool WinWatchdogServer::queryRequest(int id, bool& failed, TArray<String>& response) {
  Request** found = requestsById_.find(id);
  if (found == nullptr) {
    logError("invalid request ID queried");
    return false;
  }
  Request* request = *found;
  if (!request->answered) return false;
  response = request->response;
  failed = request->failed;
  // Both tables must let go of the request before it is deleted, and its processName is still
  // needed to find the list.
  requestsById_.remove(id);
  if (TArray<Request*>* list = requestsByProcess_.find(request->processName)) {
    for (int i = 0; i < list->getQuantity(); ++i) {
      if ((*list)[i] == request) {
        list->removeAt(i);
        break;
      }
    }
    if (list->getQuantity() == 0) requestsByProcess_.remove(request->processName);
  }
  delete request;
  return true;
}

void WinWatchdogServer::start(const String& serverName, const String& commandLine,
                              WatchdogExitCallback exitCallback) {
  // The members are set before the commands run, because an Execute among them already needs the
  // server command line for its child and the callback for a failed start.
  serverName_ = serverName;
  serverCommandLine_ = commandLine;
  exitCallback_ = exitCallback;
  CommandLine options(commandLine.getText());
  std::string value;
  while (options.getValue("command", value) != 0) {
    logMessage("executing '%s'", value.c_str());
    String responseText;
    handleLineText(serverName_, String(static_cast<int>(value.size()), value.data()), responseText);
    logMessage("response '%s'", responseText.getText());
  }
}

bool WinWatchdogServer::poll() {
  bool running = false;
  // Children started while this runs (Execute requests, the exit callback)
  // are appended and looked at in the same pass.
  for (int i = 0; i < processes_.getQuantity(); ++i) {
    ProcessRecord* process = processes_[i];
    if (process == nullptr) continue;
    int exitCode = 0;
    // A running child first gets what is left in its queue, then its input is read, so older
    // replies go out ahead of new ones.
    if (!platform::childEnded(process->handles, exitCode)) {
      running = true;
      if (!flushToChild(*process)) logError("could not write response!");
      servePipe(*process);
      continue;
    }
    // The slot is cleared before the callback, so that code called from there neither counts this
    // child nor finds it by name. The record itself is released only afterwards, since the
    // callback is given references to its strings.
    processes_[i] = nullptr;
    if (exitCode != 0 && exitCallback_ != nullptr) {
      exitCallback_(process->program, process->arguments, exitCode, process->logFile);
    }
    // An ended child's record, pipes and process handle go at once; on POSIX
    // childEnded has already collected the process, so nothing is left behind.
    releaseProcess(process);
  }
  // Cleared slots are removed after the scan, when no index is in use any more, and from the back,
  // so that a removal does not shift entries still to be checked.
  for (int i = processes_.getQuantity() - 1; i >= 0; --i) {
    if (processes_[i] == nullptr) processes_.removeAt(i);
  }
  if (!running && scheduled_.getQuantity() > 0) {
    startScheduled();
    running = true;
  }
  return running;
}

// Scheduled entries run once: the first poll that finds no child running
// takes every entry off the list and starts it. An entry that cannot be
// started is reported to the exit callback with -1000 like any Execute and
// is not tried again; a server whose entries all failed ends on its next poll.
void WinWatchdogServer::startScheduled() {
  // The list is copied and emptied before anything starts. An entry scheduled from the exit
  // callback during this loop thus lands in the emptied list and waits for a later poll.
  TArray<ProcessRecord*> due = scheduled_;
  scheduled_.setMaximumQuantity(0);
  for (int i = 0; i < due.getQuantity(); ++i) {
    ProcessRecord* entry = due[i];
    execute(entry->name, entry->program, entry->arguments, entry->logFile);
    // Entries never had a child, so there are no handles to release.
    delete entry;
  }
}

void WinWatchdogServer::servePipe(ProcessRecord& process) {
  std::size_t available = 0;
  // Asks for the number of waiting bytes first and reads at most that many, so a silent child
  // costs no read at all.
  if (!platform::pipeBytesAvailable(process.handles.fromChild, available)) {
    logError("could not peek pipe");
    return;
  }
  if (available == 0) return;
  std::vector<char> bytes(available);
  std::size_t got = 0;
  if (!platform::readPipe(process.handles.fromChild, bytes.data(), available, got)) {
    logError("could not read from pipe");
    return;
  }
  // Handling a line may start another child and grow processes_. The reference stays valid because
  // the array holds pointers, not the records.
  for (std::size_t i = 0; i < got; ++i) takeByte(process, bytes[i]);
}

// Builds lines across polls: "<GetPara" now and "meter;x" with LF later make one request. CR is
// dropped wherever it stands, so CR LF and LF both end a line.
void WinWatchdogServer::takeByte(ProcessRecord& process, char c) {
  if (c == '\r') return;
  if (c != '\n') {
    if (process.skippingLine) return;
    // A line of exactly the limit is still handled; the first byte beyond it starts the skipping.
    if (process.lineBuffer.getQuantity() < kWatchdogMaxLineBytes) {
      process.lineBuffer.append(static_cast<unsigned char>(c));
      return;
    }
    process.skippingLine = true;
    // The first byte must be saved before the buffer is emptied, as it decides at the LF whether a
    // reply is owed.
    process.skippedKind = static_cast<char>(process.lineBuffer[0]);
    process.lineBuffer.setMaximumQuantity(0);
    logError("line from client longer than %d bytes dropped", kWatchdogMaxLineBytes);
    return;
  }
  if (process.skippingLine) {
    process.skippingLine = false;
    // Only requests get a reply; an overlong answer or unknown line ends silently here.
    if (process.skippedKind == '<' &&
        sendToChild(process, formatReply(false, String("line too long"))) == Delivery::failed) {
      logError("could not write response!");
    }
    return;
  }
  String line = lineText(process.lineBuffer);
  // The buffer is emptied before the line is handled, so the next byte starts a new line whatever
  // the handling does.
  process.lineBuffer.setMaximumQuantity(0);
  handleClientLine(process, line);
}

// Queued means taken by the pipe or waiting in the queue; dropped, that the
// queue was full.
WinWatchdogServer::Delivery WinWatchdogServer::sendToChild(ProcessRecord& process, const String& text) {
  const auto size = static_cast<std::size_t>(text.getLength());
  // Checked before appending, so the queue never holds part of a new message. With 1048570 bytes
  // waiting, 6 more fit and 7 are dropped.
  if (process.outgoing.size() + size > kWatchdogMaxQueuedBytes) {
    if (!process.droppingOutgoing) {
      logError("replies to %s dropped, it does not read its input", process.name.getText());
      process.droppingOutgoing = true;
    }
    return Delivery::dropped;
  }
  // New text goes behind what is waiting, which keeps the lines in order even when the pipe takes
  // everything at once.
  process.outgoing.append(text.getText(), size);
  return flushToChild(process) ? Delivery::queued : Delivery::failed;
}

// A pipe that fails (the child has closed its input) takes the queue with it.
bool WinWatchdogServer::flushToChild(ProcessRecord& process) {
  if (process.outgoing.empty()) return true;
  std::size_t written = 0;
  if (!platform::writePipeNow(process.handles.toChild, process.outgoing.data(), process.outgoing.size(),
                              written)) {
    process.outgoing.clear();
    return false;
  }
  // The pipe may take only part of the queue, even half a line. The rest stays at the front and
  // continues from there on the next flush.
  process.outgoing.erase(0, written);
  if (process.outgoing.empty()) process.droppingOutgoing = false;
  return true;
}

void WinWatchdogServer::handleClientLine(ProcessRecord& process, const String& line) {
  if (line.getLength() == 0) {
    logError("got empty line from client");
    return;
  }
  // The first byte tells the kind of line and the rest is its content. With parameter x set to 5,
  // "<GetParameter;x" is answered "<OK;5".
  String text(line.getLength() - 1, line.getText() + 1);
  switch (line.getText()[0]) {
    case '<': {
      String joined;
      // Cleared for each request, as executeCommand only ever sets it; a stale value would hide
      // the log line of a later failure.
      limitRefused_ = false;
      bool succeeded = handleLineText(process.name, text, joined);
      // A request refused at a limit has its own short line: the request
      // itself may be long, and a game may send many.
      if (!succeeded && !limitRefused_) {
        logError("command '%s' failed, '%s'", text.getText(), joined.getText());
      }
      // Only a failed pipe is logged here, because sendToChild notes drops itself.
      if (sendToChild(process, formatReply(succeeded, joined)) == Delivery::failed) {
        logError("could not write response!");
      }
      break;
    }
    case '>':
      handleAnswer(process, text);
      break;
    default:
      logError("got invalid line from client '%s'", line.getText());
  }
}

// Gives the answer to the oldest unanswered request of this child's name, so a child has to answer
// in the order it was asked. An answer nobody waits for is ignored.
void WinWatchdogServer::handleAnswer(const ProcessRecord& process, const String& text) {
  TArray<String> fields(1, 1);
  decodeFields(text.getText(), text.getLength(), fields);
  TArray<Request*>* list = requestsByProcess_.find(process.name);
  if (list == nullptr) return;
  Request* pending = nullptr;
  for (int i = 0; i < list->getQuantity(); ++i) {
    if (!(*list)[i]->answered) {
      pending = (*list)[i];
      break;
    }
  }
  if (pending == nullptr) return;
  pending->answered = true;
  // Decoding yields at least one field even for empty text, so index 0 exists. ">OK;1;2" stores
  // success with the response "1" and "2"; any other first word means failure.
  pending->failed = fields[0] != String("OK");
  for (int i = 1; i < fields.getQuantity(); ++i) pending->response.append(fields[i]);
}

bool WinWatchdogServer::handleLine(const String& client, const String& line, TArray<String>& response) {
  TArray<String> fields(1, 1);
  // One broken escape rejects the whole line, so no command runs with damaged arguments.
  if (!decodeFields(line.getText(), line.getLength(), fields)) {
    response.append(String("could not decode"));
    return false;
  }
  TArray<String> arguments(1, 1);
  for (int i = 1; i < fields.getQuantity(); ++i) arguments.append(fields[i]);
  return executeCommand(client, fields[0], arguments, response);
}

bool WinWatchdogServer::handleLineText(const String& client, const String& line, String& responseText) {
  TArray<String> response(1, 1);
  bool succeeded = handleLine(client, line, response);
  responseText = joinFields(response);
  return succeeded;
}

// The checks build on each other: the name selects the argument count, the count makes the
// indexing below valid, and the limits come last before anything changes. Reasons for refusal go
// into response.
bool WinWatchdogServer::executeCommand(const String&, const String& command, const TArray<String>& arguments,
                                       TArray<String>& response) {
  struct Known {
    const char* name;
    int argumentCount;
  };
  static const Known kKnown[] = {
      {"Execute", 4}, {"Schedule", 4}, {"SetParameter", 2}, {"GetParameter", 1}, {"LogToConsole", 1}};
  const Known* known = nullptr;
  for (const Known& k : kKnown) {
    if (command == String(k.name)) known = &k;
  }
  if (known == nullptr) {
    logError("unknown command %s", command.getText());
    response.append(String("unknown command"));
    return false;
  }
  // Empty fields count too: "Execute;a;b;c;" has four arguments, the last one empty.
  if (arguments.getQuantity() != known->argumentCount) {
    response.append(String("invalid number of arguments"));
    return false;
  }
  const String refusal = requestBeyondLimits(command, arguments);
  if (refusal.getLength() > 0) {
    logError("%s refused: %s", command.getText(), refusal.getText());
    response.append(refusal);
    limitRefused_ = true;
    return false;
  }
  // A failed start adds nothing to response, so the child sees the bare error reply without a
  // reason.
  if (command == String("Execute")) return execute(arguments[0], arguments[1], arguments[2], arguments[3]);
  if (command == String("Schedule")) {
    schedule(arguments[0], arguments[1], arguments[2], arguments[3]);
    return true;
  }
  if (command == String("SetParameter")) {
    setParameter(arguments[0], arguments[1]);
    return true;
  }
  if (command == String("GetParameter")) {
    String value;
    getParameter(arguments[0], value);
    response.append(value);
    return true;
  }
  // LogToConsole is the one command left. Text with replaced characters is still written, so the
  // result of the conversion is not looked at.
  std::u16string wide;
  toWideUtf8(arguments[0].getText(), wide);
  logToConsole(wide);
  return true;
}

WinWatchdogServer::ProcessRecord* WinWatchdogServer::createChildProcess(const String& name,
                                                                        const String& program,
                                                                        const String& arguments,
                                                                        const String& logFile) {
  String commandLine = childCommandLine(program, serverCommandLine_, arguments);
  std::u16string wide;
  widenText(commandLine.getText(), wide);
  platform::ChildHandles handles;
  // The same command line is passed in two forms, as one wide text and as separate words. Each
  // failure is logged and gives null, which execute turns into the callback's start failure.
  switch (platform::startChild(wide, commandWords(commandLine), handles)) {
    case platform::ChildStart::started:
      break;
    case platform::ChildStart::pipeFailed:
      logError("WinWatchdogServer: could not create pipe");
      return nullptr;
    case platform::ChildStart::processFailed:
      logErrorWide(u"WinWatchdogServer: could not create process");
      return nullptr;
    case platform::ChildStart::noProcess:
      logError("WinWatchdogServer: process handle=0");
      return nullptr;
    case platform::ChildStart::duplicateFailed:
      logError("WinWatchdogServer: could not duplicate handles");
      return nullptr;
  }
  ProcessRecord* record = new ProcessRecord;
  record->name = name;
  record->program = program;
  // Includes the server's command line, so the exit callback of a started child gets more than the
  // arguments that were requested.
  record->arguments = serverCommandLine_ + String(" ") + arguments;
  record->logFile = logFile;
  // From here on the record holds the handles, and releaseProcess gives them back.
  record->handles = handles;
  return record;
}

}  // namespace Wm3
