// updater-publish: reading, writing and placing files; the tree; hash lists
// and game directories.
#include "tools/publish_internal.h"

namespace tools {

bool readText(const fs::path& path, std::string& text, app::Report& failure) {
  return platform::readWholeFile(path.string(), text) ||
         fail(failure, Status::kPublishCannotRead, {path.string()});
}

bool writeText(const fs::path& path, std::string_view text, app::Report& failure) {
  return platform::writeWholeFile(path.string(), text) ||
         fail(failure, Status::kPublishCannotWrite, {path.string()});
}

// The file's text when it is there, else none; false only for a file that is
// there and cannot be read.
bool readIfExists(const fs::path& path, std::string& text, app::Report& failure) {
  text.clear();
  return !fs::exists(path) || readText(path, text, failure);
}

std::string sha256Hex(const std::string& bytes) {
  return crypto::digestToHex(crypto::sha256OfBuffer(bytes.data(), bytes.size()));
}

// Copies `from` to `to` through a temporary name in the target directory and
// a rename, so that a reader sees the old file or the whole new one.
bool placeFile(const fs::path& from, const fs::path& to, app::Report& failure) {
  fs::create_directories(to.parent_path());
  const fs::path temporary = to.parent_path() / ("." + to.filename().string() + ".publishing");
  std::error_code error;
  fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(temporary, to, error);
  if (error) {
    fs::remove(temporary, error);
    return fail(failure, Status::kPublishCannotPlace, {to.string(), error.message()});
  }
  return true;
}

const std::set<std::string> kRunFiles = {"updater.log", "logNet.txt", "watchdog.log", "game.log"};

namespace {

// The name with its control characters and the bytes that are not UTF-8
// as \xNN, for a message.
std::string shownName(std::string_view name) {
  std::string shown;
  for (std::size_t at = 0; at < name.size();) {
    // The one length of 1 to 4 bytes that is a UTF-8 character here, if any.
    std::size_t length = 1;
    while (length <= 4 && at + length <= name.size() && !platform::isValidUtf8(name.substr(at, length))) {
      ++length;
    }
    const unsigned char byte = static_cast<unsigned char>(name[at]);
    if (length <= 4 && at + length <= name.size() && byte >= 0x20 && byte != 0x7F) {
      shown.append(name.substr(at, length));
      at += length;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(byte));
      shown += escaped;
      at += 1;
    }
  }
  return shown;
}

// Why a release cannot carry the file of this name (the version file, the
// archives, or a player's disk on Windows); ok when it can.
app::Report nameRefusal(const std::string& name) {
  if (name.find_first_of("\r\n\\") != std::string::npos) return {Status::kPublishNameLineBreak, {name}};
  if (name.size() > formats::kMaxMemberNameLength) {
    return {Status::kPublishNameTooLong, {name, std::to_string(formats::kMaxMemberNameLength)}};
  }
  if (name.front() == ' ' || name.back() == ' ') return {Status::kPublishNameBlankAtEnd, {name}};
  if (!platform::isValidUtf8(name)) return {Status::kPublishNameNotUtf8, {shownName(name)}};
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    const std::string component = name.substr(start, slash - start);
    const platform::NameFaults faults = platform::componentNameFaults(component);
    if (faults.controlCharacter) return {Status::kPublishNameControlCharacter, {shownName(name)}};
    if (faults.colon || faults.windowsCharacter) return {Status::kPublishNameWindowsCharacter, {name}};
    if (faults.trailingDotOrBlank) return {Status::kPublishNameTrailingDotOrBlank, {name, component}};
    if (faults.deviceName) return {Status::kPublishNameDevice, {name, component}};
    start = slash + 1;
  }
  return {};
}

// The names of the listing that are one file or directory on Windows, where
// names that differ only by case are one: each with the name it meets there.
std::vector<app::Report> caseCollisions(const std::vector<builder::TreeFile>& files) {
  std::map<std::string, std::string> seen;  // key -> the first name of a file or directory with it
  std::set<std::string> reported;
  std::vector<app::Report> found;
  const auto meet = [&](const std::string& name) {
    const auto [first, isNew] = seen.emplace(platform::windowsCaseKey(name), name);
    if (!isNew && first->second != name && reported.insert(name).second) {
      found.push_back({Status::kPublishNameCaseCollision, {name, first->second}});
    }
  };
  for (const builder::TreeFile& file : files) {
    for (std::size_t slash = file.name.find('/'); slash != std::string::npos;
         slash = file.name.find('/', slash + 1)) {
      meet(file.name.substr(0, slash));
    }
    meet(file.name);
  }
  return found;
}

}  // namespace

// The files of the tree as the release builder takes them (builder/source_tree).
// Refuses names the version file or the archives cannot carry, and names
// that Windows cannot hold or sees as one.
bool readTree(const fs::path& root, std::vector<TreeFile>& files, app::Report& failure,
              const archive::InstallPatterns& patterns) {
  if (!fs::is_directory(root)) return fail(failure, Status::kPublishTreeNotDirectory, {root.string()});
  std::string source = root.string();
  if (source.back() != '/') source += '/';
  // Listed first, so that the digesting can tell how far it has come.
  const builder::TreeListing listing = builder::listTree(source);
  if (!listing.complete) return fail(failure, Status::kPublishTreeUnlisted, {root.string()});
  files.clear();
  std::vector<std::string> refused;
  std::uintmax_t totalBytes = 0;
  for (const builder::TreeFile& entry : listing.files) totalBytes += entry.size;
  std::uintmax_t doneBytes = 0;
  for (const builder::TreeFile& entry : listing.files) {
    if (stopNow()) return false;
    progress().show("tree", [&](std::uint64_t elapsedMs) {
      char text[160];
      std::snprintf(text, sizeof text, "reading the tree: %zu/%zu files %.1f/%.1f MB, %llu:%02llu elapsed",
                    files.size(), listing.files.size(), double(doneBytes) / 1048576.0,
                    double(totalBytes) / 1048576.0, static_cast<unsigned long long>(elapsedMs / 60000),
                    static_cast<unsigned long long>(elapsedMs / 1000 % 60));
      return std::string(text);
    });
    doneBytes += entry.size;
    const app::Report why = nameRefusal(entry.name);
    if (!why.ok()) refused.push_back(why.text());
    const std::string digest =
        crypto::digestToHex(builder::installedFileDigest(entry.name, source + entry.name, nullptr, patterns));
    if (digest.size() != 64) return fail(failure, Status::kPublishCannotRead, {(root / entry.name).string()});
    files.push_back({entry.name, digest});
  }
  for (const app::Report& why : caseCollisions(listing.files)) refused.push_back(why.text());
  if (!refused.empty()) {
    std::string lines;
    for (const std::string& line : refused) lines += "\n  " + line;
    return fail(failure, Status::kPublishTreeNamesRefused, {lines});
  }
  if (files.empty()) return fail(failure, Status::kPublishTreeEmpty, {root.string()});
  std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.name < b.name; });
  return true;
}

// A hash list (formats::readHashList): name -> digest of the installed form.
// A syntax error ends the list there; the builder, which reads the same list,
// reports it.
bool readHashList(const fs::path& path, std::map<std::string, std::string>& list, app::Report& failure) {
  std::vector<HashListEntry> entries;
  app::Report ignored;
  if (!formats::readHashList(path.string(), entries, ignored)) {
    return fail(failure, Status::kPublishCannotRead, {path.string()});
  }
  list.clear();
  for (const HashListEntry& entry : entries) list[entry.name] = entry.digest;
  return true;
}

// Every file of a game directory but the updater's own logs and the
// `ownFiles` it keeps there (its high-water marks), with the SHA-256 of its
// bytes as they lie there (the installed form).
bool readGameDirectory(const fs::path& root, const std::set<std::string>& ownFiles,
                       std::map<std::string, std::string>& files, app::Report& failure) {
  files.clear();
  const builder::TreeListing listing = builder::listTree(root.string() + "/", "", builder::TreeEntries::all);
  if (!listing.complete) return fail(failure, Status::kPublishCannotRead, {root.string()});
  for (const builder::TreeFile& entry : listing.files) {
    if (kRunFiles.count(entry.name) != 0 || ownFiles.count(entry.name) != 0) continue;
    std::string bytes;
    if (!readText(root / entry.name, bytes, failure)) return false;
    files[entry.name] = sha256Hex(bytes);
  }
  return true;
}

// What differs between a game directory and the expected installed files;
// empty when they agree.
// Files in `leftBehind` may be there as well: the updater removes no files,
// so a file that left the release stays on a player's disk.
std::string compareFiles(const std::map<std::string, std::string>& got,
                         const std::map<std::string, std::string>& expected,
                         const std::set<std::string>& leftBehind) {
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

}  // namespace tools
