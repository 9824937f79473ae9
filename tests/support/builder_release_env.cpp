/*
 * Writes input trees and requests for a release build, then takes the resulting version text and
 * stored archives apart for comparison. The expected values come from a separate path: hex
 * keystreams listed in the header, openssl run on a scratch file, and a digit-by-digit XOR. Paths
 * are joined by plain string concatenation, so directory arguments must carry their trailing
 * slash. runProgram stands apart: it starts a child, polls it and gathers its output.
 */
#include "support/builder_release_env.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archive/scramble.h"
#include "formats/archive_reader.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/time.h"
#include "support/crypto_openssl.h"
#include "support/file_text.h"
#include "support/hex_xor.h"

namespace testing_support {

namespace fs = std::filesystem;

void writeTree(const std::string& root, const std::vector<TreeFile>& files) {
  for (const TreeFile& file : files) {
    // The root and name are simply joined, so a root "in" without its slash would turn "a/b.txt"
    // into "ina/b.txt".
    fs::create_directories(fs::path(root + file.name).parent_path());
    writeFileBytes(root + file.name, file.content);
  }
}

builder::ReleaseRequest releaseRequest(const std::string& dir) {
  builder::ReleaseRequest request;
  request.oldVersion = dir + "old_version.txt";
  request.newVersion = dir + "new_version.txt";
  request.newHashes = dir + "new_hashes.txt";
  request.source = dir + "src/";
  request.target = dir + "out/";
  request.tag = "R";
  request.url = "127.0.0.1:80/area";
  request.forName = "E.W";
  return request;
}

std::string versionTemplate() {
  return "MagicVersionFile\r\n"
         "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef 127.0.0.1:80/area/updater.exe\r\n";
}

std::vector<std::string> crlfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // The comparison includes text.size(), so "a\r\n" still yields its empty last line, and an empty
  // text yields one empty line.
  while (at <= text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Up to five lines go to the header. After that each block is a head line followed by file names
// up to an empty line or the end of the text.
VersionText splitVersionText(const std::string& text) {
  std::vector<std::string> lines = crlfLines(text);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // after the last line end
  VersionText result;
  std::size_t i = 0;
  for (; i < lines.size() && i < 5; ++i) result.header.push_back(lines[i]);
  while (i < lines.size()) {
    VersionBlock block;
    const std::string& head = lines[i++];
    const std::size_t first = head.find(' ');
    // For the head "d u 12 a" the spaces lie at 1, 3 and 6, which gives the size substr(4, 2),
    // "12", and the archive digest from position 7. With only "d u", second is npos and the url's
    // oversized length is cut at the end of the line by substr.
    const std::size_t second = head.find(' ', first + 1);
    block.digest = head.substr(0, first);
    block.url = head.substr(first + 1, second - first - 1);
    const std::size_t third = second == std::string::npos ? second : head.find(' ', second + 1);
    block.size = second == std::string::npos ? std::string() : head.substr(second + 1, third - second - 1);
    block.archiveDigest = third == std::string::npos ? std::string() : head.substr(third + 1);
    while (i < lines.size() && !lines[i].empty()) block.files.push_back(lines[i++]);
    // After the last block this may step past the end, which the outer loop's condition tolerates.
    ++i;  // the empty line
    result.blocks.push_back(block);
  }
  return result;
}

namespace {

// The -1 for other characters is not checked by oracleInstalledForm, so the published streams must
// hold hex digits only.
int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// True when the name ends in the lowercase `end`, ignoring the case of ASCII letters.
bool endsWith(const std::string& text, const std::string& end) {
  // Without this check the subtraction below would wrap for a name shorter than the ending.
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    char c = text[text.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

}  // namespace

std::string oracleInstalledForm(const std::string& name, const std::string& content) {
  if (endsWith(name, ".exe") || endsWith(name, ".dll") || content.empty()) return content;
  for (const PublishedKeystream& published : kPublishedKeystreams) {
    const std::string stream = published.stream;
    // Each content byte uses two hex digits, so a stream of 22 digits serves at most 11 bytes; the
    // name must match exactly, case included.
    if (name != published.key || content.size() * 2 > stream.size()) continue;
    std::string installed = content;
    for (std::size_t i = 0; i < installed.size(); ++i) {
      // The digits "99" give 9 * 16 + 9 = 153 (0x99), which turns the byte 0x61 into 0xF8.
      const int key = hexValue(stream[2 * i]) * 16 + hexValue(stream[2 * i + 1]);
      installed[i] = static_cast<char>(static_cast<unsigned char>(installed[i]) ^ key);
    }
    return installed;
  }
  // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with an empty
  // string.
  ADD_FAILURE() << "no independent installed form for '" << name << "' (" << content.size() << " bytes)";
  return std::string();
}

// The scratch file has a fixed name in the working directory, so calls sharing that directory must
// not overlap. Removing it with an error_code keeps a failed removal from throwing.
std::string oracleSha256(const std::string& bytes) {
  if (!opensslAvailable()) return std::string();
  writeFileBytes("oracle-input.bin", bytes);
  const std::string digest = opensslFileDigest("sha256", "oracle-input.bin");
  std::error_code ignored;
  fs::remove("oracle-input.bin", ignored);
  return digest;
}

std::string xorOfHexDigests(const std::vector<std::string>& digests) {
  // hexXor accepts short digests and ignores digits past 64, so a wrong length has to be reported
  // here.
  for (const std::string& digest : digests) EXPECT_EQ(digest.size(), 64u) << digest;
  return hexXor(digests);
}

std::vector<TreeFile> readStoredArchive(const std::string& path) {
  std::string bytes = readFileBytes(path);
  std::vector<TreeFile> members;
  // The key is the bare file name: an archive may be moved to another directory, but must keep the
  // name it was scrambled under.
  const std::string key = fs::path(path).filename().string();
  archive::scrambleBuffer(key, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  formats::PlainArchive archive;
  std::u16string errors;
  if (!formats::readArchive(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), errors,
                            archive)) {
    return members;
  }
  // The contents are copied into strings, so the result does not depend on the local archive
  // object.
  for (const formats::ArchiveMember& member : archive.members) {
    members.push_back(
        {member.name, std::string(reinterpret_cast<const char*>(archive.data(member)), member.size)});
  }
  return members;
}

ProgramRun runProgram(const std::vector<std::string>& words) {
  ProgramRun run;
  const std::string line = platform::joinArguments(words);
  platform::ChildHandles child;
  // Each char is widened by itself, which suits ASCII words.
  if (platform::startChild(std::u16string(line.begin(), line.end()), words, child) !=
      platform::ChildStart::started) {
    return run;
  }
  run.started = true;
  // Only bytes already waiting are requested, and the loop stops when none are left or a read
  // fails.
  auto drain = [&] {
    std::size_t waiting = 0;
    while (platform::pipeBytesAvailable(child.fromChild, waiting) && waiting > 0) {
      std::string chunk(waiting, '\0');
      std::size_t got = 0;
      if (!platform::readPipe(child.fromChild, chunk.data(), chunk.size(), got) || got == 0) break;
      run.output.append(chunk, 0, got);
    }
  };
  const std::uint32_t start = platform::tickCount();
  while (platform::tickCount() - start < 120000) {
    // Draining on every round keeps the pipe from filling up, which would block the child's writes
    // and keep it from ending.
    drain();
    if (platform::childEnded(child, run.exitCode)) {
      run.ended = true;
      // Output written between the last drain and the child's end is collected here.
      drain();
      break;
    }
    platform::sleepMs(5);
  }
  // Reached after a timeout too, in which case started is true and ended stays false.
  platform::releaseChild(child);
  return run;
}

}  // namespace testing_support
