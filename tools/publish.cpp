// updater-publish: publishes one release of a game tree in one command, and
// upgrades a server's chain of version files published before line 4 carried
// the binding record.
//
//   updater-publish --tree DIR --edition E --endowment W --key private.pem
//                   --docroot DIR --packet-url HOST[:PORT]/PATH --workspace DIR
//                   [--server HOST:PORT] [--updater PATH] [--expires DATE]
//                   [--version-path-format FORMAT] [--language L]
//                   [--updater-digest HEX --updater-url URL]   (first release)
//   updater-publish upgrade --edition E --endowment W --key private.pem
//                   --docroot DIR --workspace DIR [--version-path-format FORMAT]
//
// The workspace holds, for each edition E and endowment W, the plain text of
// every version file published so far (version.E.W.<n>.txt), its hash list
// (hashes.E.W.<n>.txt) and the first release's template (template.E.W.txt).
// The release builder runs in a staging directory inside the workspace
// (staging.E.W.R<n>/), which stays behind after a failure for inspection and
// is removed after success.
//
// Every version file published carries the binding record on line 4
// (engine/version_binding.h): for=E.W, the digest of its whole text and the
// digest of the previous release's whole plain text (none for release 0),
// and the --expires date when one is given. The tool writes the record itself
// (a builder that wrote one must agree with it) and binds the text.
//
// Order of work, chosen so that players never see a half-published release
// and a failure leaves the document root as it was:
//  1. the served newest version file must decrypt to the workspace's newest
//     plain text (else the two do not belong together), and that text must be
//     bound for E.W (else `upgrade` comes first);
//  2. build, bind and sign in staging; decrypt the signed file with the key's
//     public text and parse it with the updater's own parser;
//  3. put the archives under the packet path (new names that no served version
//     file mentions yet) and a check chain under check names: for the edition
//     "E.check-R<n>", which no player's updater asks for, a copy of every
//     release's version text whose record names that edition, whose line 3
//     names the check copy before it and whose `prev` is that copy's digest,
//     each re-bound and signed; the newest at the version path formatted with
//     the check edition, the older ones beside it (an updater accepts a file
//     of the walk back only when its record names its own edition, so the
//     check run cannot walk through the files bound to E.W);
//  4. with the real updater, bring an empty directory to the served release
//     n-1 (edition E: the walk back through the served chain), then that
//     directory and an empty one to the new release (edition "E.check-R<n>")
//     and compare every file with the installed form of the tree; a check run
//     must then find the directory up to date with the check text's digest;
//  5. only then the new ".enc" and, last, the newest version file are renamed
//     into place; the check chain goes away; a check run against the real
//     edition confirms what players now get.
// Any failure before step 5 removes what steps 3 and 4 put into the document
// root. Every file goes in under a temporary name and is renamed.
//
// `upgrade` re-writes, from the oldest to the newest, line 4 of every plain
// version file of the workspace as a record (prev: the digest of the upgraded
// file before it), gives every packet line its size and the SHA-256 of its
// archive as it lies in the document root, binds and signs each text, writes
// every signed file under a temporary name and then renames them into place,
// the newest version file last; then the workspace gets the upgraded texts.
// A chain that is upgraded already is left as it is.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/scramble.h"
#include "crypto/digest.h"
#include "crypto/signed_data.h"
#include "engine/version_binding.h"
#include "engine/version_file.h"
#include "platform/terminal.h"
#include "shell/release_progress.h"
#include "shell/startup.h"
#include "tools/publisher_common.h"
#include "updater_settings.h"

namespace fs = std::filesystem;

namespace {

const std::set<std::string> kRunFiles = {"updater.log", "logNet.txt", "watchdog.log", "game.log"};
constexpr std::size_t kLongestName = 122;

// A failure that stops the publication: what went wrong and what to do.
struct Stop {
  std::string message;
};

[[noreturn]] void stop(const std::string& message) { throw Stop{message}; }

struct Arguments {
  std::map<std::string, std::string> values;
  std::string get(const std::string& name, const std::string& fallback = "") const {
    auto found = values.find(name);
    return found == values.end() ? fallback : found->second;
  }
  std::string required(const std::string& name) const {
    std::string value = get(name);
    if (value.empty()) stop("--" + name + " is missing (run without arguments for the usage)");
    return value;
  }
};

const char* const kUsage =
    "usage: updater-publish --tree DIR --edition E --endowment W --key PRIVATE.pem\n"
    "         --docroot DIR --packet-url HOST[:PORT]/PATH --workspace DIR\n"
    "         [--server HOST:PORT] [--updater PATH] [--language L] [--expires YYYY-MM-DD[THH:MM:SSZ]]\n"
    "         [--version-path-format /qm24/versions/version.%s.%s.txt.bin]\n"
    "         [--updater-digest HEX --updater-url HOST[:PORT]/PATH/updater]  (first release only)\n"
    "       updater-publish upgrade --edition E --endowment W --key PRIVATE.pem\n"
    "         --docroot DIR --workspace DIR [--version-path-format FORMAT]\n";

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) stop("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) stop("cannot write " + path.string());
}

std::string sha256Hex(const std::string& bytes) {
  return crypto::digestToHex(crypto::sha256OfBuffer(bytes.data(), bytes.size()));
}

// Copies `from` to `to` through a temporary name in the target directory and
// a rename, so that a reader sees the old file or the whole new one.
void placeFile(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  const fs::path temporary = to.parent_path() / ("." + to.filename().string() + ".publishing");
  std::error_code error;
  fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(temporary, to, error);
  if (error) {
    fs::remove(temporary, error);
    stop("cannot put " + to.string() + " in place: " + error.message());
  }
}

// ---------------------------------------------------------------- progress

// What the command is doing, on one line of standard error rewritten in
// place, when standard error is a terminal; nothing otherwise.
class Progress {
 public:
  Progress() {
    if (platform::standardErrorIsTerminal()) {
      line_ = std::make_unique<shell::ProgressLine>(nowMs, platform::writeStandardError);
    }
  }
  ~Progress() { finish(); }
  bool shown() const { return line_ != nullptr; }

  // A step of the work: its text, with the time it has taken so far.
  void step(const std::string& text) {
    if (line_ == nullptr) return;
    if (text != step_) {
      line_->finish();
      line_ = std::make_unique<shell::ProgressLine>(nowMs, platform::writeStandardError);
      step_ = text;
    }
    line_->update([this](std::uint64_t elapsedMs) {
      return step_ + ", " + std::to_string(elapsedMs / 60000) + ":" + twoDigits(elapsedMs / 1000 % 60);
    });
  }
  // Anything built at this moment: `text` gets the milliseconds since the
  // step began.
  void show(const std::string& step, const std::function<std::string(std::uint64_t)>& text) {
    if (line_ == nullptr) return;
    if (step != step_) {
      line_->finish();
      line_ = std::make_unique<shell::ProgressLine>(nowMs, platform::writeStandardError);
      step_ = step;
    }
    line_->update(text);
  }
  // The current step again, with its time.
  void tick() {
    if (!step_.empty() && passedWidth_ == 0) step(step_);
  }
  // A program's own progress line, passed on as it is.
  void pass(const std::string& text) {
    if (line_ == nullptr) return;
    line_->finish();
    step_.clear();
    platform::writeStandardError("\r" + text);
    passedWidth_ = std::max(passedWidth_, text.size());
  }
  // Blanks the line before anything else is printed.
  void finish() {
    if (line_ == nullptr) return;
    line_->finish();
    if (passedWidth_ > 0) platform::writeStandardError("\r" + std::string(passedWidth_, ' ') + "\r");
    passedWidth_ = 0;
    step_.clear();
  }

 private:
  static std::uint64_t nowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  static std::string twoDigits(std::uint64_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
  }

  std::unique_ptr<shell::ProgressLine> line_;
  std::string step_;
  std::size_t passedWidth_ = 0;
};

Progress& progress() {
  static Progress instance;
  return instance;
}

// What a program writes on its terminal, split into its progress line (each
// state passed on once the next carriage return shows it complete) and the
// rest, kept as the lines a terminal would show once the progress line has
// been blanked. A carriage return right before a line feed ends a line.
class TerminalOutput {
 public:
  void take(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (afterReturn_) {
        afterReturn_ = false;
        if (c == '\n') {
          endLine();
          continue;
        }
        progress().pass(segment_);
        segment_.clear();
      }
      if (c == '\r') {
        afterReturn_ = true;
      } else if (c == '\n') {
        endLine();
      } else {
        segment_ += c;
      }
    }
  }
  // The lines kept; a last piece without a line end is kept as it is.
  std::string kept() const { return afterReturn_ ? kept_ : kept_ + segment_; }

 private:
  void endLine() {
    kept_ += segment_ + "\n";
    segment_.clear();
  }
  std::string segment_;
  std::string kept_;
  bool afterReturn_ = false;
};

// ---------------------------------------------------------------- processes

struct Run {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a program in `directory` with its standard output and error captured,
// the environment variables of `setEnv` set and no display (the updater then
// reports on the terminal, never in a window). With `terminal`, when our own
// standard error is a terminal, the program's standard error is a terminal
// too (a pty): its progress line is passed on to ours as it comes, the rest
// of what it writes is captured as the lines a terminal would show.
Run runProgram(const std::vector<std::string>& words, const fs::path& directory,
               const std::map<std::string, std::string>& setEnv, int timeoutSeconds = 600,
               bool terminal = false) {
  const fs::path outFile = directory / ".publish-stdout";
  const fs::path errFile = directory / ".publish-stderr";
  int master = -1, slave = -1;
  if (terminal && progress().shown()) {
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) master = slave = -1;
  }
  const pid_t pid = fork();
  if (pid < 0) stop("cannot start " + words[0]);
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = slave >= 0 ? slave : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (master >= 0) close(master);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    for (const auto& [name, value] : setEnv) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Run run;
  TerminalOutput output;
  if (slave >= 0) close(slave);
  // Takes what the program has written on its terminal so far.
  auto readTerminal = [&output, master](int waitMs) {
    pollfd ready{master, POLLIN, 0};
    char buffer[4096];
    while (poll(&ready, 1, waitMs) == 1) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) return;  // EIO: the program and its children have closed it
      output.take(buffer, static_cast<std::size_t>(got));
      waitMs = 0;
    }
  };
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    if (master >= 0) readTerminal(20);
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.err = "(stopped after " + std::to_string(timeoutSeconds) + " seconds)\n";
      break;
    }
    if (master < 0) {
      progress().tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (master >= 0) {
    readTerminal(0);
    close(master);
    progress().finish();
    run.err += output.kept();
  }
  std::error_code error;
  if (fs::exists(outFile)) run.out = readText(outFile);
  if (fs::exists(errFile)) run.err += readText(errFile);
  fs::remove(outFile, error);
  fs::remove(errFile, error);
  return run;
}

// ---------------------------------------------------------------- the tree

struct TreeFile {
  std::string name;       // relative, "/"-separated
  std::string installed;  // SHA-256 of the installed form
};

// The files of the tree as the release builder takes them: folders whose
// names begin with "." are skipped, so are entries that are neither regular
// files nor directories. Refuses names the version file or the archives
// cannot carry.
std::vector<TreeFile> readTree(const fs::path& root) {
  if (!fs::is_directory(root)) stop("the game tree " + root.string() + " is not a directory");
  std::vector<TreeFile> files;
  std::vector<std::string> refused;
  // Listed first, so that the digesting can tell how far it has come.
  std::vector<fs::directory_entry> entries;
  std::uintmax_t totalBytes = 0;
  fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink), end;
  for (; it != end; ++it) {
    const fs::directory_entry& entry = *it;
    const std::string leaf = entry.path().filename().string();
    if (entry.is_directory()) {
      if (!leaf.empty() && leaf[0] == '.') it.disable_recursion_pending();
      continue;
    }
    if (!entry.is_regular_file()) continue;
    entries.push_back(entry);
    totalBytes += entry.file_size();
  }
  std::uintmax_t doneBytes = 0;
  for (const fs::directory_entry& entry : entries) {
    progress().show("tree", [&](std::uint64_t elapsedMs) {
      char text[160];
      std::snprintf(text, sizeof text, "reading the tree: %zu/%zu files %.1f/%.1f MB, %llu:%02llu elapsed",
                    files.size(), entries.size(), double(doneBytes) / 1048576.0,
                    double(totalBytes) / 1048576.0, static_cast<unsigned long long>(elapsedMs / 60000),
                    static_cast<unsigned long long>(elapsedMs / 1000 % 60));
      return std::string(text);
    });
    doneBytes += entry.file_size();
    const std::string name = fs::relative(entry.path(), root).generic_string();
    if (name.find_first_of("\r\n\\") != std::string::npos) {
      refused.push_back("'" + name + "': a line break or a backslash cannot stand in a game file name");
    } else if (name.size() > kLongestName) {
      refused.push_back("'" + name + "': longer than " + std::to_string(kLongestName) + " bytes");
    } else if (name.front() == ' ' || name.back() == ' ') {
      refused.push_back("'" + name + "': a blank at either end is lost in the hash list");
    }
    std::string bytes = readText(entry.path());
    archive::toInstalledForm(name, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    files.push_back({name, sha256Hex(bytes)});
  }
  if (!refused.empty()) {
    std::string text = "the game tree has names a release cannot carry; rename them and publish again:";
    for (const std::string& line : refused) text += "\n  " + line;
    stop(text);
  }
  if (files.empty()) stop("the game tree " + root.string() + " holds no files");
  std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.name < b.name; });
  return files;
}

// A hash list: name -> digest of the installed form.
std::map<std::string, std::string> readHashList(const fs::path& path) {
  std::map<std::string, std::string> list;
  std::istringstream in(readText(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string name = line.substr(blank + 1);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    list[name] = line.substr(0, blank);
  }
  return list;
}

// Every file of a game directory but the updater's own logs and the
// `ownFiles` it keeps there (its high-water marks), with the SHA-256 of its
// bytes as they lie there (the installed form).
std::map<std::string, std::string> readGameDirectory(const fs::path& root, const std::set<std::string>& ownFiles) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), root).generic_string();
    if (kRunFiles.count(name) != 0 || ownFiles.count(name) != 0) continue;
    files[name] = sha256Hex(readText(entry.path()));
  }
  return files;
}

// What differs between a game directory and the expected installed files;
// empty when they agree.
// Files in `leftBehind` may be there as well: the updater removes no files,
// so a file that left the release stays on a player's disk.
std::string compareFiles(const std::map<std::string, std::string>& got,
                         const std::map<std::string, std::string>& expected,
                         const std::set<std::string>& leftBehind = {}) {
  std::string report;
  for (const auto& [name, digest] : expected) {
    auto found = got.find(name);
    if (found == got.end()) {
      report += "\n  missing: " + name;
    } else if (found->second != digest) {
      report += "\n  differs: " + name;
    }
  }
  for (const auto& [name, digest] : got) {
    if (expected.count(name) == 0 && leftBehind.count(name) == 0) report += "\n  not in the release: " + name;
  }
  return report;
}

// ---------------------------------------------------------------- version files

// The plain text of a signed version file, decrypted with the public key text
// the way the updater does it; the text ends at its first 0 byte.
std::string decryptVersionFile(const std::string& encrypted, const std::string& publicKeyText) {
  crypto::PublicKey key;
  key.text = publicKeyText;
  std::u16string status;
  auto plain = crypto::decryptSignedData(encrypted.size(), reinterpret_cast<const std::uint8_t*>(encrypted.data()),
                                         key, status);
  return plain == nullptr ? std::string() : std::string(plain.get());
}

// Server path of the newest version file for an edition and endowment.
std::string versionPath(const std::string& format, const std::string& edition, const std::string& endowment) {
  std::string path;
  std::size_t used = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format.compare(i, 2, "%s") == 0 && used < 2) {
      path += used++ == 0 ? edition : endowment;
      ++i;
    } else {
      path += format[i];
    }
  }
  if (used != 2 || path.empty() || path[0] != '/') {
    stop("--version-path-format must be a server path with two %s (edition, endowment)");
  }
  return path;
}

struct PacketLine {
  std::string file;  // archive file name
  long long size = 0;
};

std::vector<PacketLine> packetsOf(const std::string& versionText) {
  std::vector<PacketLine> packets;
  std::istringstream in(versionText);
  std::string line;
  bool open = false;
  for (int number = 0; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number < 5) continue;
    if (line.empty()) {
      open = false;
    } else if (!open) {
      open = true;
      std::istringstream tokens(line);
      std::string digest, url, size;
      tokens >> digest >> url >> size;
      packets.push_back({url.substr(url.rfind('/') + 1), std::atoll(size.c_str())});
    }
  }
  return packets;
}

// Where line `index` of a version text lies (binding::findVersionLine's
// line rules). False when the text has fewer lines.
bool findLine(const std::string& text, int index, std::size_t& offset, std::size_t& length) {
  std::string_view line;
  if (!binding::findVersionLine(text, index, offset, line)) return false;
  length = line.size();
  return true;
}

std::string lineOf(const std::string& text, int index) {
  std::size_t offset = 0, length = 0;
  return findLine(text, index, offset, length) ? text.substr(offset, length) : std::string();
}

void replaceLine(std::string& text, int index, const std::string& content) {
  std::size_t offset = 0, length = 0;
  if (!findLine(text, index, offset, length)) stop("a version text has no line " + std::to_string(index));
  text.replace(offset, length, content);
}

// The value of the field "<key>=..." of a record line; empty when it has none.
std::string fieldOf(const std::string& line, const std::string& key) {
  std::istringstream fields(line);
  std::string field;
  while (fields >> field) {
    if (field.rfind(key + "=", 0) == 0) return field.substr(key.size() + 1);
  }
  return std::string();
}

// The text with line 4 made the binding record for `forName` (with `prev`
// and `expires` when not empty) and bound to the whole text.
std::string boundText(std::string text, const std::string& forName, const std::string& prev,
                      const std::string& expires) {
  replaceLine(text, 4, binding::makeRecordLine(forName, prev, expires));
  if (!binding::bindText(text)) stop("the version text cannot take a binding record on line 4");
  return text;
}

// Whether a text is bound for `forName`: a valid record that names it and
// whose digest is the text's.
bool isBoundFor(const std::string& text, const std::string& forName) {
  binding::Record record;
  return binding::readRecord(lineOf(text, 4), record) == binding::RecordRead::Valid && record.forName == forName &&
         binding::boundDigest(text) == record.text;
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Walks a chain (release 0 first) back from its newest file the way an
// updater running as `forName` accepts version files
// (binding::checkVersionText); stops on the first file it would refuse.
void expectAccepted(const std::vector<std::string>& chain, const std::string& forName, const std::string& what) {
  binding::Expectation expectation;
  expectation.forName = forName;
  expectation.now = nowSeconds();
  for (std::size_t n = chain.size(); n-- > 0;) {
    binding::Record record;
    bool bound = false;
    const std::u16string why = binding::checkVersionText(chain[n], expectation, record, bound);
    if (!why.empty()) {
      std::string reason;
      for (char16_t c : why) reason += c < 0x80 ? char(c) : '?';
      stop(what + ": an updater running as " + forName + " would refuse release " + std::to_string(n) + " (" +
           reason + ")");
    }
    expectation.newest = false;
    expectation.prev = record.prev;
  }
}

// ---------------------------------------------------------------- publishing

struct Publisher {
  Arguments args;
  std::string edition, endowment, language;
  fs::path tree, docroot, workspace, updater;
  std::string packetUrl, packetDirectory, serverPort, serverAddress, versionFormat;
  std::string expires;  // --expires, for the new release's record
  EVP_PKEY* key = nullptr;
  std::string publicText;

  int number = 0;  // of the new release
  std::string tag;
  std::string previousDigest;  // SHA-256 of the previous release's plain text; none for release 0
  std::string checkEdition;    // "E.check-R<n>"
  std::vector<fs::path> placedInDocroot;  // undone on failure
  std::vector<fs::path> checkCopies;      // the check chain, removed once the release is live
  std::vector<std::string> wentWhere;
  std::vector<std::string> notes;  // printed after the summary

  std::string base() const { return edition + "." + endowment; }
  std::string plainName(int n) const { return "version." + base() + "." + std::to_string(n) + ".txt"; }
  std::string hashName(int n) const { return "hashes." + base() + "." + std::to_string(n) + ".txt"; }
  std::string checkBase() const { return checkEdition + "." + endowment; }
  std::string checkName(int n) const { return "version." + checkBase() + "." + std::to_string(n) + ".txt.enc"; }
  fs::path inDocroot(const std::string& serverPath) const { return docroot / serverPath.substr(1); }

  void readOptions(int argc, char** argv, int first, const std::set<std::string>& known) {
    for (int i = first; i < argc; ++i) {
      std::string word = argv[i];
      if (word.rfind("--", 0) != 0 || i + 1 >= argc) stop("unexpected argument '" + word + "'");
      args.values[word.substr(2)] = argv[++i];
    }
    for (const auto& [name, value] : args.values) {
      if (known.count(name) == 0) stop("unknown option --" + name);
    }
  }

  void readKey() {
    const std::string keyPath = args.required("key");
    if (!fs::exists(keyPath)) stop("the private key " + keyPath + " does not exist; give the publisher's PEM file");
    key = publisher::readPrivateKey(keyPath.c_str());
    if (key == nullptr) stop("the private key " + keyPath + " cannot be read (a PEM RSA key is expected)");
    publicText = publisher::publicKeyText(key);
    if (publicText.size() != 200) stop("the key does not fit the updater (1024-bit modulus, one-byte exponent)");
  }

  void readArguments(int argc, char** argv) {
    readOptions(argc, argv, 1,
                {"tree", "edition", "endowment", "key", "docroot", "packet-url", "workspace", "server", "updater",
                 "version-path-format", "language", "updater-digest", "updater-url", "expires"});
    tree = fs::absolute(args.required("tree"));
    edition = args.required("edition");
    endowment = args.required("endowment");
    docroot = fs::absolute(args.required("docroot"));
    workspace = fs::absolute(args.required("workspace"));
    packetUrl = args.required("packet-url");
    while (!packetUrl.empty() && packetUrl.back() == '/') packetUrl.pop_back();
    if (packetUrl.find("://") != std::string::npos) stop("--packet-url takes no scheme: HOST[:PORT]/PATH");
    const std::size_t slash = packetUrl.find('/');
    if (slash == std::string::npos || slash == 0) stop("--packet-url needs a host and a path: HOST[:PORT]/PATH");
    packetDirectory = packetUrl.substr(slash);
    // The updater asks its built-in host; test and demo builds take the port
    // from the environment, a release build has it built in as well.
    const std::string server = args.get("server", packetUrl.substr(0, slash));
    const std::size_t colon = server.rfind(':');
    serverPort = colon == std::string::npos ? "80" : server.substr(colon + 1);
    const std::string asked = std::string(settings::primaryHost) + ":" +
                              (settings::allowPortOverride ? serverPort : std::to_string(settings::serverPort));
    serverAddress = asked;
    if (!args.get("server").empty() && args.get("server") != asked) {
      stop("the updater of this build fetches from " + asked + ", not --server " + args.get("server") +
           "; serve the document root there (or leave --server out)");
    }
    versionFormat = args.get("version-path-format", "/qm24/versions/version.%s.%s.txt.bin");
    language = args.get("language", "en");
    expires = args.get("expires");
    if (!expires.empty()) {
      std::int64_t at = 0;
      if (!binding::parseUtcDate(expires, at)) {
        stop("--expires takes a UTC date, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, not '" + expires + "'");
      }
      if (at <= nowSeconds()) stop("--expires " + expires + " has passed: the updater would refuse the release");
    }
    if (!fs::is_directory(docroot)) stop("the document root " + docroot.string() + " is not a directory");
    updater = args.get("updater");
    if (updater.empty()) updater = fs::canonical("/proc/self/exe").parent_path() / "updater";
    if (!fs::exists(updater)) {
      updater = fs::canonical("/proc/self/exe").parent_path().parent_path() / "shell" / "updater";
    }
    if (!fs::exists(updater)) stop("the updater executable was not found; give it with --updater PATH");
    updater = fs::absolute(updater);
    readKey();
  }

  // The previous release from the workspace, checked against what the
  // document root serves.
  void findPrevious() {
    fs::create_directories(workspace);
    int previous = -1;
    while (fs::exists(workspace / plainName(previous + 1)) && fs::exists(workspace / hashName(previous + 1))) {
      ++previous;
    }
    number = previous + 1;
    tag = "R" + std::to_string(number);
    checkEdition = edition + ".check-" + tag;
    const fs::path newest = inDocroot(versionPath(versionFormat, edition, endowment));
    if (previous < 0) {
      if (fs::exists(newest)) {
        stop("the document root already serves " + newest.string() + " but the workspace " + workspace.string() +
             " holds no release of " + base() + "; give the workspace that published it");
      }
      const std::string digest = args.get("updater-digest");
      const std::string url = args.get("updater-url");
      if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos ||
          url.find('/') == std::string::npos) {
        stop("this is the first release of " + base() +
             ": give --updater-digest (the 64 lowercase hex digits that 'updater -hash <updater>' prints first) "
             "and --updater-url (HOST[:PORT]/PATH/<updater file name>, no scheme)");
      }
      writeText(workspace / ("template." + base() + ".txt"), "MagicVersionFile\r\n" + digest + " " + url + "\r\n");
      return;
    }
    if (!fs::exists(newest)) {
      stop("the workspace holds release " + std::to_string(previous) + " of " + base() +
           " but the document root has no " + newest.string() +
           "; give the document root it was published into");
    }
    const std::string served = decryptVersionFile(readText(newest), publicText);
    const std::string kept = readText(workspace / plainName(previous));
    if (served.rfind("MagicVersionFile\r\n", 0) != 0) {
      stop("the served version file " + newest.string() +
           " does not decrypt with this key to a version file: check --key (the publisher's key of this game)");
    }
    if (served != kept) {
      stop("the served version file " + newest.string() + " is not release " + std::to_string(previous) +
           " of the workspace " + workspace.string() +
           "; give the workspace and document root that belong together");
    }
    if (!isBoundFor(kept, base())) {
      stop("the served release " + std::to_string(previous) + " of " + base() +
           " has no binding record for it on line 4 (it was published before the record existed); run "
           "'updater-publish upgrade' with this --edition, --endowment, --key, --docroot and --workspace "
           "first, then publish again");
    }
    previousDigest = binding::textDigest(kept);
    const fs::path older = newest.parent_path() / (plainName(previous) + ".enc");
    if (!fs::exists(older)) stop("the document root lacks " + older.string() + ", which release " +
                                 std::to_string(number) + " will name; restore it first");
    for (const PacketLine& packet : packetsOf(kept)) {
      const fs::path archive = inDocroot(packetDirectory) / packet.file;
      if (!fs::exists(archive) || (long long)fs::file_size(archive) != packet.size) {
        stop("the document root lacks " + archive.string() + " of release " + std::to_string(previous) +
             " (or its size is not " + std::to_string(packet.size) + "); restore it first");
      }
    }
  }

  fs::path staging() const { return workspace / ("staging." + base() + "." + tag); }

  // Release mode of the executable in the staging directory. It ends with
  // exit code 4 whatever happened, so the files and standard error tell.
  void build() {
    std::error_code error;
    fs::remove_all(staging(), error);
    fs::create_directories(staging() / "archives");
    std::string oldVersion = "template." + base() + ".txt";
    std::string oldHashes;
    if (number > 0) {
      oldVersion = plainName(number - 1);
      oldHashes = hashName(number - 1);
      fs::copy_file(workspace / oldHashes, staging() / oldHashes);
    }
    fs::copy_file(workspace / oldVersion, staging() / oldVersion);
    std::string source = tree.string();
    if (source.back() != '/') source += '/';
    std::vector<std::string> words = {updater.string(), "-language", language, "-edition", edition, "-endowment",
                                      endowment, "-release", "-old_version", oldVersion, "-old_hashes", oldHashes,
                                      "-new_version", plainName(number), "-new_hashes", hashName(number), "-source",
                                      source, "-target", (staging() / "archives").string() + "/", "-tag", tag,
                                      "-url", packetUrl};
    if (!expires.empty()) words.insert(words.end(), {"-expires", expires});
    const Run run = runProgram(words, staging(), {}, 600 * 24, true);
    const std::string text = readIfExists(staging() / plainName(number));
    if (run.exitCode != 4 || !run.err.empty() || !run.out.empty() || text.rfind("MagicVersionFile\r\n", 0) != 0 ||
        !fs::exists(staging() / hashName(number)) || !fs::exists(staging() / "archives" / (tag + "_patch.gar"))) {
      stop("the release builder did not make release " + std::to_string(number) + " (exit code " +
           std::to_string(run.exitCode) + "):\n" + run.err + run.out +
           "\nfix the cause and publish again; nothing was published");
    }
  }

  static std::string readIfExists(const fs::path& path) { return fs::exists(path) ? readText(path) : ""; }

  // Line 4 of the built text becomes the release's binding record. A record
  // the builder wrote itself must name the same edition, previous text and
  // expiry.
  void bindRelease() {
    const fs::path file = staging() / plainName(number);
    const std::string built = readText(file);
    const std::string line = lineOf(built, 4);
    binding::Record record;
    const binding::RecordRead read = binding::readRecord(line, record);
    std::int64_t expiresAt = 0;
    const bool hasExpires = !expires.empty() && binding::parseUtcDate(expires, expiresAt);
    if (read == binding::RecordRead::Malformed ||
        (read == binding::RecordRead::Valid &&
         (record.forName != base() || (number > 0 && record.prev != previousDigest) ||
          record.hasExpires != hasExpires || record.expiresAt != expiresAt))) {
      stop("the release builder wrote the record '" + line + "' on line 4, which does not bind release " +
           std::to_string(number) + " to " + base() +
           (number > 0 ? " and release " + std::to_string(number - 1) : std::string()) +
           (expires.empty() ? std::string() : " with --expires " + expires) + "; nothing was published");
    }
    writeText(file, boundText(built, base(), previousDigest, expires));
  }

  // The signed form of a version text, decrypted again as the updater does
  // it and compared.
  std::string signText(const std::string& text) {
    std::vector<std::uint8_t> plain(text.begin(), text.end()), encrypted;
    if (!publisher::encryptVersionFile(key, plain, encrypted)) stop("signing a version file failed");
    const std::string signedText(encrypted.begin(), encrypted.end());
    const std::string back = decryptVersionFile(signedText, publicText);
    if (back != text) {
      stop("a signed version file does not decrypt to its text (decrypted " + std::to_string(back.size()) + " of " +
           std::to_string(text.size()) + " bytes)");
    }
    return signedText;
  }

  // The check chain (step 3): for each release 0 to the new one, its text
  // with the record naming the check edition, line 3 the check copy before
  // it and `prev` that copy's digest; bound and signed.
  std::vector<std::string> checkChain(const std::string& newestText) {
    std::vector<std::string> texts;
    std::string prev;
    for (int n = 0; n <= number; ++n) {
      std::string text = n < number ? readText(workspace / plainName(n)) : newestText;
      if (n > 0) replaceLine(text, 3, checkName(n - 1));
      text = boundText(text, checkBase(), prev, fieldOf(lineOf(text, 4), "expires"));
      prev = binding::textDigest(text);
      texts.push_back(text);
    }
    return texts;
  }

  // Signs the new version file and reads it back as the updater will.
  std::string sign() {
    std::vector<std::uint8_t> plain, encrypted;
    const std::string text = readText(staging() / plainName(number));
    plain.assign(text.begin(), text.end());
    if (!publisher::encryptVersionFile(key, plain, encrypted)) stop("signing the version file failed");
    const std::string signedText(encrypted.begin(), encrypted.end());
    writeText(staging() / (plainName(number) + ".enc"), signedText);
    const std::string back = decryptVersionFile(signedText, publicText);
    const fs::path empty = staging() / "empty";
    fs::create_directories(empty);
    const VersionRecord record = parseVersionText(back.c_str(), empty.string() + "/");
    const std::string previous = number == 0 ? "" : plainName(number - 1) + ".enc";
    if (back != text || record.failed || record.updateNumber != number || record.previousVersionName != previous) {
      stop("the signed version file does not read back as release " + std::to_string(number) +
           " (decrypted " + std::to_string(back.size()) + " of " + std::to_string(text.size()) +
           " bytes); nothing was published");
    }
    // The updater that line 1 names: a player whose updater differs fetches
    // it, so a served file with another digest would be fetched again and
    // again.
    const std::size_t slash = record.updaterUrl.find('/');
    if (slash != std::string::npos) {
      const fs::path served = inDocroot(record.updaterUrl.substr(slash));
      if (!fs::exists(served)) {
        notes.push_back("the updater " + record.updaterUrl + " is not in the document root (" + served.string() +
                        "); players whose updater differs cannot fetch it");
      } else if (sha256Hex(readText(served)) != record.updaterDigest) {
        stop("the updater served as " + served.string() + " does not have the digest " + record.updaterDigest +
             " that the version file gives; serve that updater or correct the digest (first release: "
             "--updater-digest; later: the template's line in the workspace)");
      }
    }
    return signedText;
  }

  void place(const fs::path& from, const fs::path& to) {
    if (fs::exists(to)) {
      stop("the document root already holds " + to.string() +
           ", which this release would write; it does not match the workspace " + workspace.string());
    }
    placeFile(from, to);
    placedInDocroot.push_back(to);
  }

  void undo() {
    std::error_code error;
    for (auto it = placedInDocroot.rbegin(); it != placedInDocroot.rend(); ++it) fs::remove(*it, error);
    placedInDocroot.clear();
  }

  Run runUpdater(const fs::path& game, const std::string& asEdition, bool check) {
    progress().step("verifying: " + std::string(check ? "a check run" : "an update run") + " in " +
                    game.filename().string() + " as " + asEdition);
    std::vector<std::string> words = {updater.string(), "-language", language, "-edition", asEdition,
                                      "-endowment", endowment, "-nohash"};
    if (check) {
      words.push_back("-check");
    } else {
      words.insert(words.end(), {"-execute", "/bin/true"});
    }
    return runProgram(words, game, {{"UPDATER_SERVER_PORT", serverPort}});
  }

  // Brings `game` to the release that `asEdition` serves; stops unless every
  // file then equals `expected`.
  void update(const fs::path& game, const std::string& asEdition, const std::map<std::string, std::string>& expected,
              const std::string& what, const std::set<std::string>& leftBehind = {}) {
    const Run run = runUpdater(game, asEdition, false);
    const std::set<std::string> marks = {shell::markFileName(edition, endowment),
                                         shell::markFileName(checkEdition, endowment)};
    const std::string differences = compareFiles(readGameDirectory(game, marks), expected, leftBehind);
    if (run.out.find("set versionhash ") == std::string::npos || !differences.empty()) {
      stop("verification failed: the updater did not bring " + what + " to the expected files (" + game.string() +
           "):" + differences + "\n" + run.err + run.out + readIfExists(game / "updater.log") +
           "\ncheck that --server reaches the document root, that --key is the key the updater was built "
           "with and that --packet-url is served from --docroot; the document root is as it was");
    }
  }

  std::string md5Hex(const std::string& text) {
    std::uint8_t digest[16];
    crypto::md5OfBuffer(text.data(), text.size(), digest);
    return crypto::bytesToHex(digest, 16);
  }

  // `text`: the newest version text that `asEdition` is served.
  void checkUpToDate(const fs::path& game, const std::string& asEdition, const std::string& text) {
    const Run run = runUpdater(game, asEdition, true);
    if (run.exitCode != 0 || run.out.find(md5Hex(text)) == std::string::npos) {
      stop("verification failed: a check run in " + game.string() + " does not find release " +
           std::to_string(number) + " installed (exit code " + std::to_string(run.exitCode) + "):\n" + run.err +
           run.out);
    }
  }

  int publish(int argc, char** argv) {
    readArguments(argc, argv);
    const std::vector<TreeFile> files = readTree(tree);
    findPrevious();
    build();
    bindRelease();
    const std::string signedText = sign();
    const std::string text = readText(staging() / plainName(number));

    std::map<std::string, std::string> expected;
    for (const TreeFile& file : files) expected[file.name] = file.installed;
    const std::map<std::string, std::string> hashes = readHashList(staging() / hashName(number));
    if (hashes != expected) {
      stop("the builder's hash list " + (staging() / hashName(number)).string() +
           " does not match the tree" + compareFiles(hashes, expected) + "\nnothing was published");
    }

    const std::string newestPath = versionPath(versionFormat, edition, endowment);
    const fs::path newest = inDocroot(newestPath);
    const fs::path checkFile = inDocroot(versionPath(versionFormat, checkEdition, endowment));
    const fs::path archiveDirectory = inDocroot(packetDirectory);
    if (checkFile.parent_path() != newest.parent_path()) stop("the check name must lie beside the version file");
    const std::vector<PacketLine> packets = packetsOf(text);
    try {
      for (const PacketLine& packet : packets) {
        place(staging() / "archives" / packet.file, archiveDirectory / packet.file);
      }
      std::vector<std::string> chain;
      for (int n = 0; n < number; ++n) chain.push_back(readText(workspace / plainName(n)));
      chain.push_back(text);
      expectAccepted(chain, base(), "the bound chain of release " + std::to_string(number));
      const std::vector<std::string> checkTexts = checkChain(text);
      expectAccepted(checkTexts, checkBase(), "the check chain");
      for (int n = 0; n <= number; ++n) {
        const fs::path signedCopy = staging() / ("check." + std::to_string(n) + ".enc");
        writeText(signedCopy, signText(checkTexts[std::size_t(n)]));
        const fs::path checkCopy = n < number ? newest.parent_path() / checkName(n) : checkFile;
        place(signedCopy, checkCopy);
        checkCopies.push_back(checkCopy);
      }

      const fs::path scratch = staging() / "verify";
      if (number > 0) {
        fs::create_directories(scratch / "previous");
        const std::map<std::string, std::string> old = readHashList(workspace / hashName(number - 1));
        std::set<std::string> gone;
        for (const auto& [name, digest] : old) {
          if (expected.count(name) == 0) gone.insert(name);
        }
        update(scratch / "previous", edition, old,
               "an empty directory to the served release " + std::to_string(number - 1));
        update(scratch / "previous", checkEdition, expected,
               "a directory at release " + std::to_string(number - 1), gone);
        const std::string log = readIfExists(scratch / "previous" / "updater.log");
        if (log.find("_install_") != std::string::npos) {
          stop("verification failed: a player at release " + std::to_string(number - 1) +
               " would fetch install archives, not the patch alone (" + (scratch / "previous").string() + ")");
        }
      }
      fs::create_directories(scratch / "empty");
      update(scratch / "empty", checkEdition, expected, "an empty directory");
      checkUpToDate(scratch / "empty", checkEdition, checkTexts.back());

      place(staging() / (plainName(number) + ".enc"), newest.parent_path() / (plainName(number) + ".enc"));
    } catch (...) {
      undo();
      throw;
    }
    // The new release goes live here.
    std::error_code error;
    for (const fs::path& checkCopy : checkCopies) fs::remove(checkCopy, error);
    placeFile(staging() / (plainName(number) + ".enc"), newest);
    placeFile(staging() / plainName(number), workspace / plainName(number));
    placeFile(staging() / hashName(number), workspace / hashName(number));
    checkUpToDate(staging() / "verify" / "empty", edition, text);

    for (const PacketLine& packet : packets) wentWhere.push_back((archiveDirectory / packet.file).string());
    wentWhere.push_back((newest.parent_path() / (plainName(number) + ".enc")).string());
    wentWhere.push_back(newest.string() + "  (newest, written last)");
    progress().finish();
    summary(files, packets, archiveDirectory);
    fs::remove_all(staging(), error);
    return 0;
  }

  // ------------------------------------------------------------ upgrade

  // A packet header line with its archive's size (3rd token) and SHA-256
  // (4th) from the archive in the document root; present tokens must agree
  // with it. `added` counts the lines that gained a token.
  std::string packetHeaderWithTokens(const std::string& line, int release, int& added) {
    std::istringstream in(line);
    std::vector<std::string> tokens;
    for (std::string token; in >> token;) tokens.push_back(token);
    const std::string where = "release " + std::to_string(release) + " of the workspace";
    const std::size_t slash = tokens.size() < 2 ? std::string::npos : tokens[1].find('/');
    if (slash == std::string::npos) stop("a packet line of " + where + " names no archive URL: '" + line + "'");
    const fs::path archive = docroot / tokens[1].substr(slash + 1);
    std::error_code error;
    if (!fs::is_regular_file(archive, error)) {
      stop("the document root lacks " + archive.string() + ", the archive of " + tokens[1] + " that " + where +
           " names; restore it and upgrade again (nothing was changed)");
    }
    const std::string size = std::to_string(fs::file_size(archive));
    if (tokens.size() >= 3 && tokens[2] != size) {
      stop("the archive " + archive.string() + " has " + size + " bytes, but " + where + " names " + tokens[2] +
           " for it; restore the archive that release published and upgrade again (nothing was changed)");
    }
    const std::string digest = crypto::digestToHex(crypto::sha256OfFile(archive.c_str()));
    if (digest.size() != 64) stop("cannot read the archive " + archive.string() + " (nothing was changed)");
    if (tokens.size() >= 4 && tokens[3] != digest) {
      stop("the archive " + archive.string() + " does not have the SHA-256 " + tokens[3] + " that " + where +
           " names; restore the archive that release published and upgrade again (nothing was changed)");
    }
    if (tokens.size() >= 4) return line;
    tokens.resize(4);
    tokens[2] = size;
    tokens[3] = digest;
    ++added;
    std::string rebuilt = tokens[0];
    for (std::size_t i = 1; i < tokens.size(); ++i) rebuilt += " " + tokens[i];
    return rebuilt;
  }

  // The text with every packet header line given its archive's tokens.
  std::string withArchiveTokens(const std::string& text, int release, int& added) {
    std::string result;
    bool open = false;
    std::size_t at = 0;
    for (int index = 0; at < text.size(); ++index) {
      const std::size_t feed = text.find('\n', at);
      const std::size_t next = feed == std::string::npos ? text.size() : feed + 1;
      std::string line = text.substr(at, next - at);
      std::string ending;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        ending.insert(ending.begin(), line.back());
        line.pop_back();
      }
      if (index >= 5) {
        if (line.empty()) {
          open = false;
        } else if (!open) {
          open = true;
          line = packetHeaderWithTokens(line, release, added);
        }
      }
      result += line + ending;
      at = next;
    }
    return result;
  }

  int upgrade(int argc, char** argv) {
    readOptions(argc, argv, 2, {"edition", "endowment", "key", "docroot", "workspace", "version-path-format"});
    edition = args.required("edition");
    endowment = args.required("endowment");
    docroot = fs::absolute(args.required("docroot"));
    workspace = fs::absolute(args.required("workspace"));
    versionFormat = args.get("version-path-format", "/qm24/versions/version.%s.%s.txt.bin");
    if (!fs::is_directory(docroot)) stop("the document root " + docroot.string() + " is not a directory");
    readKey();
    const fs::path newest = inDocroot(versionPath(versionFormat, edition, endowment));
    const fs::path versions = newest.parent_path();

    std::vector<std::string> plain;
    while (fs::exists(workspace / plainName(int(plain.size())))) {
      plain.push_back(readText(workspace / plainName(int(plain.size()))));
    }
    if (plain.empty()) {
      stop("the workspace " + workspace.string() + " holds no version file of " + base() + " (" + plainName(0) +
           "); give the workspace that published the chain");
    }
    const int last = int(plain.size()) - 1;

    // From the oldest to the newest: tokens, record, binding, signature.
    std::vector<std::string> upgraded, signedTexts;
    std::vector<int> tokensAdded;
    std::string prev;
    for (int n = 0; n <= last; ++n) {
      const std::string& text = plain[std::size_t(n)];
      if (text.rfind("MagicVersionFile\r\n", 0) != 0 || lineOf(text, 2) != std::to_string(n)) {
        stop("the workspace's " + plainName(n) + " is not the version file of release " + std::to_string(n));
      }
      int added = 0;
      std::string next = withArchiveTokens(text, n, added);
      next = boundText(next, base(), prev, fieldOf(lineOf(text, 4), "expires"));
      prev = binding::textDigest(next);
      upgraded.push_back(next);
      signedTexts.push_back(signText(next));
      tokensAdded.push_back(added);
    }

    expectAccepted(upgraded, base(), "the upgraded chain");

    // What the document root serves must be the workspace's chain, as it
    // stands or as an earlier upgrade left it.
    struct Target {
      fs::path path;
      int release;
    };
    std::vector<Target> targets;
    for (int n = 0; n <= last; ++n) targets.push_back({versions / (plainName(n) + ".enc"), n});
    targets.push_back({newest, last});
    bool unchanged = upgraded == plain;
    for (const Target& target : targets) {
      const std::size_t n = std::size_t(target.release);
      if (!fs::exists(target.path)) {
        if (target.path == versions / (plainName(last) + ".enc")) {  // named only by a later release
          unchanged = false;
          continue;
        }
        stop("the document root lacks " + target.path.string() + " (release " + std::to_string(n) + " of " + base() +
             "); restore it and upgrade again (nothing was changed)");
      }
      const std::string served = readText(target.path);
      if (served == signedTexts[n]) continue;
      unchanged = false;
      const std::string text = decryptVersionFile(served, publicText);
      if (text != plain[n] && text != upgraded[n]) {
        stop("the served " + target.path.string() + " is not release " + std::to_string(n) + " of the workspace " +
             workspace.string() + " (check --key, and give the workspace and document root that belong together); "
             "nothing was changed");
      }
    }
    if (unchanged) {
      std::printf("the chain of %s (releases 0 to %d) is upgraded already: nothing changed\n", base().c_str(), last);
      return 0;
    }

    // Every file under a temporary name first; then the renames, the newest
    // version file last.
    std::vector<std::pair<fs::path, fs::path>> renames;
    try {
      for (const Target& target : targets) {
        const fs::path temporary = target.path.parent_path() / ("." + target.path.filename().string() + ".upgrading");
        renames.push_back({temporary, target.path});
        writeText(temporary, signedTexts[std::size_t(target.release)]);
      }
    } catch (...) {
      std::error_code error;
      for (const auto& [temporary, target] : renames) fs::remove(temporary, error);
      throw;
    }
    for (std::size_t i = 0; i < renames.size(); ++i) {
      std::error_code error;
      fs::rename(renames[i].first, renames[i].second, error);
      if (error) {
        std::error_code ignored;
        for (std::size_t j = i; j < renames.size(); ++j) fs::remove(renames[j].first, ignored);
        stop("cannot rename " + renames[i].first.string() + " to " + renames[i].second.string() + ": " +
             error.message() + "; the " + std::to_string(i) +
             " files before it are upgraded, the newest version file is not: upgrade again");
      }
    }
    for (int n = 0; n <= last; ++n) {
      if (upgraded[std::size_t(n)] == plain[std::size_t(n)]) continue;
      const fs::path temporary = workspace / ("." + plainName(n) + ".upgrading");
      writeText(temporary, upgraded[std::size_t(n)]);
      fs::rename(temporary, workspace / plainName(n));
    }

    std::printf("upgraded the chain of %s: releases 0 to %d bound on line 4 and signed again\n", base().c_str(),
                last);
    for (int n = 0; n <= last; ++n) {
      const std::string previous = n == 0 ? "none" : "release " + std::to_string(n - 1);
      std::printf("  release %d: for=%s, prev=%s, %d packet line%s given the archive's size and SHA-256%s\n", n,
                  base().c_str(), previous.c_str(), tokensAdded[std::size_t(n)],
                  tokensAdded[std::size_t(n)] == 1 ? "" : "s",
                  upgraded[std::size_t(n)] == plain[std::size_t(n)] ? " (unchanged)" : "");
    }
    std::printf("written:\n");
    for (const Target& target : targets) {
      std::printf("  %s%s\n", target.path.c_str(), target.path == newest ? "  (newest, written last)" : "");
    }
    std::printf("kept in the workspace: the upgraded plain texts in %s\n", workspace.c_str());
    return 0;
  }

  void summary(const std::vector<TreeFile>& files, const std::vector<PacketLine>& packets,
               const fs::path& archiveDirectory) {
    std::map<std::string, std::string> old;
    if (number > 0) old = readHashList(workspace / hashName(number - 1));
    int changed = 0, added = 0, unchanged = 0;
    for (const TreeFile& file : files) {
      auto found = old.find(file.name);
      if (found == old.end()) {
        ++added;
      } else if (found->second != file.installed) {
        ++changed;
      } else {
        ++unchanged;
      }
    }
    std::set<std::string> now;
    for (const TreeFile& file : files) now.insert(file.name);
    int removed = 0;
    for (const auto& [name, digest] : old) removed += now.count(name) == 0 ? 1 : 0;
    std::printf("published release %d (tag %s) of %s\n", number, tag.c_str(), base().c_str());
    std::printf("line 4: bound for %s, %s%s\n", base().c_str(),
                number > 0 ? ("chained to release " + std::to_string(number - 1)).c_str() : "the first of the chain",
                expires.empty() ? "" : (", expires " + expires).c_str());
    std::printf("files: %d changed, %d added, %d unchanged, %d no longer in the tree%s\n", changed, added, unchanged,
                removed, removed > 0 ? " (the updater removes no files: they stay on players' disks)" : "");
    long long patchSize = 0, all = 0;
    std::printf("archives:\n");
    for (const PacketLine& packet : packets) {
      std::printf("  %-28s %12lld bytes\n", packet.file.c_str(), packet.size);
      if (packet.file == tag + "_patch.gar") patchSize = packet.size;
      all += packet.size;
    }
    if (number > 0) {
      std::printf("a player at release %d downloads %lld bytes (the patch); a new installation %lld bytes\n",
                  number - 1, patchSize, all - patchSize);
    } else {
      std::printf("a new installation downloads %lld bytes\n", all - patchSize);
    }
    std::printf("verified: an empty directory%s brought to release %d by %s from %s\n",
                number > 0 ? (" and one at release " + std::to_string(number - 1)).c_str() : "", number,
                updater.filename().c_str(), serverAddress.c_str());
    std::printf("written:\n");
    for (const std::string& path : wentWhere) std::printf("  %s\n", path.c_str());
    std::printf("kept in the workspace: %s, %s\n", (workspace / plainName(number)).c_str(),
                (workspace / hashName(number)).c_str());
    for (const std::string& note : notes) std::printf("note: %s\n", note.c_str());
    (void)archiveDirectory;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Publisher publisher;
  int code = 1;
  try {
    code = std::string(argv[1]) == "upgrade" ? publisher.upgrade(argc, argv) : publisher.publish(argc, argv);
  } catch (const Stop& failure) {
    progress().finish();
    std::fprintf(stderr, "updater-publish: %s\n", failure.message.c_str());
  } catch (const std::exception& failure) {
    progress().finish();
    std::fprintf(stderr, "updater-publish: %s\n", failure.what());
    publisher.undo();
  }
  if (publisher.key != nullptr) EVP_PKEY_free(publisher.key);
  return code;
}
