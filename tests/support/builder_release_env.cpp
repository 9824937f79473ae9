#include "support/builder_release_env.h"

#include <filesystem>
#include <random>

#include "builder/archive.h"
#include "builder/scramble.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/time.h"
#include "shell/options.h"
#include "shell/state.h"
#include "support/file_text.h"

namespace testing_support {

namespace fs = std::filesystem;

void writeTree(const std::string& root, const std::vector<TreeFile>& files) {
  for (const TreeFile& file : files) {
    fs::create_directories(fs::path(root + file.name).parent_path());
    writeFileBytes(root + file.name, file.content);
  }
}

std::string randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

void setReleaseOptions(const ReleaseSetup& setup) {
  shell::errorText.clear();
  shell::clearOptions();
  shell::options.releaseMode = true;
  shell::options.old_version = setup.oldVersion;
  shell::options.old_hashes = setup.oldHashes;
  shell::options.new_version = setup.newVersion;
  shell::options.new_hashes = setup.newHashes;
  shell::options.source = setup.source;
  shell::options.target = setup.target;
  shell::options.tag = setup.tag;
  shell::options.url = setup.url;
}

std::string versionTemplate() {
  return "MagicVersionFile\r\n"
         "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef 127.0.0.1:80/area/updater.exe\r\n";
}

VersionText splitVersionText(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  VersionText result;
  std::size_t i = 0;
  for (; i < lines.size() && i < 5; ++i) result.header.push_back(lines[i]);
  while (i < lines.size()) {
    VersionBlock block;
    const std::string& head = lines[i++];
    const std::size_t first = head.find(' ');
    const std::size_t second = head.find(' ', first + 1);
    block.digest = head.substr(0, first);
    block.url = head.substr(first + 1, second - first - 1);
    block.size = second == std::string::npos ? std::string() : head.substr(second + 1);
    while (i < lines.size() && !lines[i].empty()) block.files.push_back(lines[i++]);
    ++i;  // the empty line
    result.blocks.push_back(block);
  }
  return result;
}

std::vector<TreeFile> readStoredArchive(const std::string& path) {
  std::string bytes = readFileBytes(path);
  std::vector<TreeFile> members;
  const std::string key = fs::path(path).filename().string();
  builder::scrambleBuffer(key, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  builder::PlainArchive archive;
  std::u16string errors;
  if (!builder::readArchive(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), errors,
                            archive)) {
    return members;
  }
  for (const builder::ArchiveMember& member : archive.members) {
    members.push_back(
        {member.name, std::string(reinterpret_cast<const char*>(archive.data(member)), member.size)});
  }
  return members;
}

std::string startablePath(const std::string& buildPath) {
  if (kTestsOnWindows && !buildPath.empty() && buildPath[0] == '/') return "Z:" + buildPath;
  return buildPath;
}

ProgramRun runProgram(const std::vector<std::string>& words) {
  ProgramRun run;
  const std::string line = platform::joinArguments(words);
  platform::ChildHandles child;
  if (platform::startChild(std::u16string(line.begin(), line.end()), words, child) !=
      platform::ChildStart::started) {
    return run;
  }
  run.started = true;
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
    drain();
    if (platform::childEnded(child, run.exitCode)) {
      run.ended = true;
      drain();
      break;
    }
    platform::sleepMs(5);
  }
  platform::releaseChild(child);
  return run;
}

}  // namespace testing_support
