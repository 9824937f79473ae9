// The publisher's key tools as a publisher runs them: updater-keygen never
// overwrites a key file, keeps the private key its owner's alone and
// encrypts it with a passphrase from a file or asked at the terminal without
// echo; updater-encrypt and updater-publish read such a key; every tool
// answers --help without making a file and refuses an option it does not
// know. The openssl command line reads what they write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/builder_release_env.h"
#include "support/crypto_openssl.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kKeygen = UPDATER_KEYGEN_TOOL;
const std::string kEncrypt = UPDATER_ENCRYPT_TOOL;
const std::string kPublish = UPDATER_PUBLISH_TOOL;
const std::string kAnswer = ANSWER_ON_TERMINAL;

std::set<std::string> filesHere() {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The run without a controlling terminal (a session of its own), as from a
// service or a scheduled job: nothing can be asked.
ProgramRun runWithoutTerminal(std::vector<std::string> words) {
  words.insert(words.begin(), {"setsid", "-w"});
  return runProgram(words);
}

// The run on a terminal of its own, with `answers` typed at its prompts.
ProgramRun runOnTerminal(const std::vector<std::string>& answers, const std::vector<std::string>& command) {
  std::vector<std::string> words = {"python3", kAnswer};
  for (const std::string& answer : answers) words.insert(words.end(), {"--answer", answer});
  words.push_back("--");
  words.insert(words.end(), command.begin(), command.end());
  return runProgram(words);
}

void appendField(std::string& blob, const std::string& bytes) {
  for (int shift = 24; shift >= 0; shift -= 8) blob += char((bytes.size() >> shift) & 0xFF);
  blob += bytes;
}

// The updater's public key text of a private key by openssl: the Base64 of
// the SSH RSA blob with the exponent 17 in one byte and the 128-byte modulus
// that "openssl rsa -modulus" prints. `passin` is openssl's -passin source.
std::string opensslPublicText(const std::string& key, const std::string& passin = "") {
  std::string out;
  if (!runOpenssl("rsa -in " + key + (passin.empty() ? "" : " -passin " + passin) + " -noout -modulus",
                  out)) {
    return "openssl cannot read " + key;
  }
  const std::string hex = out.substr(out.find('=') + 1, 256);
  std::string modulus;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    modulus += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  std::string blob;
  appendField(blob, "ssh-rsa");
  appendField(blob, "\x11");
  appendField(blob, modulus);
  writeFileBytes("blob.bin", blob);
  runOpenssl("base64 -A -in blob.bin", out);
  fs::remove("blob.bin");
  return out;
}

unsigned mode(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? unsigned(status.st_mode & 0777) : 0;
}

class KeyToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!opensslAvailable()) GTEST_SKIP() << "openssl cannot be run here";
  }
  ScopedTempCwd cwd_;
};

// --help and -h print the usage and end well; an unknown option or a
// missing value ends with the refusal's exit code; none of them makes a file.
TEST_F(KeyToolsTest, HelpAndRefusedArgumentsMakeNoFile) {
  writeFileBytes("pp", "pass phrase\n");
  struct Case {
    std::vector<std::string> words;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {{kKeygen, "--help"}, 0, "--ask-passphrase"},
      {{kKeygen, "-h"}, 0, "usage: "},
      {{kKeygen, "k.pem", "--help"}, 0, "usage: "},
      {{kEncrypt, "--help"}, 0, "--passphrase-file FILE"},
      {{kEncrypt, "-h", "k.pem", "plain", "out"}, 0, "usage: "},
      {{kPublish, "--help"}, 0, "usage: updater-publish"},
      {{kPublish, "upgrade", "-h"}, 0, "usage: updater-publish"},
      {{kKeygen, "-x", "k.pem"}, 2, "unknown option -x"},
      {{kKeygen, "k.pem", "--passphrase", "pp"}, 2, "unknown option --passphrase"},
      {{kKeygen, "k.pem", "--passphrase-file"}, 2, "--passphrase-file takes a value"},
      {{kKeygen, "--ask-passphrase", "--passphrase-file", "pp", "k.pem"}, 2, "usage: "},
      {{kKeygen, "k.pem", "other.pem"}, 2, "usage: "},
      {{kKeygen}, 2, "usage: "},
      {{kEncrypt, "--verbose", "k.pem"}, 2, "unknown option --verbose"},
      {{kPublish, "--tree", ".", "--verbose", "yes"}, 1, "unknown option --verbose"},
  };
  const std::set<std::string> before = filesHere();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    const ProgramRun run = runWithoutTerminal(c.words);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(filesHere(), before);
  }
}

// An existing key file, or a link where the key would go, stays as it is.
TEST_F(KeyToolsTest, KeygenNeverOverwrites) {
  writeFileBytes("pp", "pass phrase\n");
  writeFileBytes("k.pem", "the publisher's only key");
  fs::create_symlink("nowhere.pem", "link.pem");
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {kKeygen, "k.pem"}, {kKeygen, "--passphrase-file", "pp", "k.pem"}, {kKeygen, "link.pem"}}) {
    SCOPED_TRACE(words.back());
    const ProgramRun run = runWithoutTerminal(words);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(words.back() + " exists already"), std::string::npos) << run.output;
  }
  EXPECT_EQ(readFileBytes("k.pem"), "the publisher's only key");
  EXPECT_FALSE(fs::exists("nowhere.pem"));
}

// A key without a passphrase: mode 0600 whatever the umask, the public text
// printed is the key's, and updater-encrypt reads it without asking.
TEST_F(KeyToolsTest, PlainKeyIsItsOwnersAndPrintsItsPublicText) {
  const mode_t umaskBefore = ::umask(0);
  const ProgramRun run = runWithoutTerminal({kKeygen, "k.pem"});
  ::umask(umaskBefore);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(mode("k.pem"), 0600u);
  EXPECT_EQ(readFileBytes("k.pem").rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  const std::string text = opensslPublicText("k.pem");
  EXPECT_EQ(text.size(), 200u) << text;
  EXPECT_EQ(run.output, text + "\n");
  EXPECT_EQ(runWithoutTerminal({kEncrypt, "k.pem"}).output, text + "\n");
}

// A passphrase from a file (its first line): the key is encrypted, openssl
// opens it with that file and with nothing else; updater-encrypt and
// updater-publish open it with the same option and sign as with the plain
// key; without the file and without a terminal they say so.
TEST_F(KeyToolsTest, PassphraseFromAFileEncryptsTheKey) {
  writeFileBytes("pp", "correct horse\nthe second line is no part of it\n");
  writeFileBytes("wrong", "correct horse battery\n");
  writeFileBytes("empty", "\n");
  const ProgramRun run = runWithoutTerminal({kKeygen, "--passphrase-file", "pp", "k.pem"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(mode("k.pem"), 0600u);
  const std::string pem = readFileBytes("k.pem");
  EXPECT_EQ(pem.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----", 0), 0u) << pem;
  const std::string text = opensslPublicText("k.pem", "file:pp");
  EXPECT_EQ(run.output, text + "\n");
  EXPECT_EQ(opensslPublicText("k.pem", "file:wrong"), "openssl cannot read k.pem");
  EXPECT_EQ(opensslPublicText("k.pem", "'pass:correct horse'"), text);

  // The same signature as with the key opened by openssl.
  std::string ignored;
  ASSERT_TRUE(runOpenssl("rsa -in k.pem -passin file:pp -out open.pem", ignored));
  writeFileBytes("plain.txt", "MagicVersionFile\r\n1\r\n");
  ProgramRun encrypt = runWithoutTerminal({kEncrypt, "--passphrase-file", "pp", "k.pem", "plain.txt", "out"});
  ASSERT_EQ(encrypt.exitCode, 0) << encrypt.output;
  ASSERT_EQ(runWithoutTerminal({kEncrypt, "open.pem", "plain.txt", "by-openssl"}).exitCode, 0);
  EXPECT_EQ(readFileBytes("out"), readFileBytes("by-openssl"));

  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const Case refusals[] = {
      {{kEncrypt, "k.pem"}, "no terminal to ask the passphrase of k.pem at; give --passphrase-file FILE"},
      {{kEncrypt, "--passphrase-file", "wrong", "k.pem"},
       "the private key k.pem does not open with this passphrase"},
      {{kEncrypt, "--passphrase-file", "missing", "k.pem"}, "cannot read the passphrase file missing"},
      {{kKeygen, "--passphrase-file", "empty", "k2.pem"}, "the passphrase from empty is empty"},
      {{kKeygen, "--ask-passphrase", "k2.pem"}, "no terminal to ask the passphrase of k2.pem"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.message);
    const ProgramRun refused = runWithoutTerminal(c.words);
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find(c.message), std::string::npos) << refused.output;
  }
  EXPECT_FALSE(fs::exists("k2.pem"));

  // updater-publish reads the key before the tree: a missing tree is the
  // first thing it finds wrong once the key opens.
  const std::vector<std::string> publish = {
      kPublish, "--tree",    "no-tree",   "--edition",   "E",    "--endowment",
      "W",      "--docroot", ".",         "--workspace", "ws",   "--packet-url",
      "h/p",    "--updater", "/bin/true", "--key",       "k.pem"};
  std::vector<std::string> words = publish;
  words.insert(words.end(), {"--passphrase-file", "pp"});
  ProgramRun published = runWithoutTerminal(words);
  EXPECT_NE(published.output.find("the game tree"), std::string::npos) << published.output;
  published = runWithoutTerminal(publish);
  EXPECT_EQ(published.exitCode, 1);
  EXPECT_NE(published.output.find("no terminal to ask the passphrase"), std::string::npos)
      << published.output;
  EXPECT_NE(published.output.find("the private key k.pem cannot be read"), std::string::npos)
      << published.output;
}

// A passphrase asked at the terminal: never shown as it is typed, asked twice
// for a new key (two that differ make no key), once to open one.
TEST_F(KeyToolsTest, PassphraseAskedAtTheTerminalIsNotShown) {
  const std::string secret = "typed secret 42";
  ProgramRun run = runOnTerminal({secret, secret}, {kKeygen, "--ask-passphrase", "k.pem"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("passphrase of k.pem: "), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(secret), std::string::npos) << run.output;
  const std::string text = opensslPublicText("k.pem", "'pass:" + secret + "'");
  EXPECT_NE(run.output.find(text), std::string::npos) << run.output;

  run = runOnTerminal({secret}, {kEncrypt, "k.pem"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(secret), std::string::npos) << run.output;

  run = runOnTerminal({secret, secret + "!"}, {kKeygen, "--ask-passphrase", "k2.pem"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("the two passphrases differ"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists("k2.pem"));
}

}  // namespace
