/*
 * Publishes small releases below a web root and puts game files in place directly. publishVersion
 * archives each packet, lists its digests and address in the version text, binds that text to its
 * area and predecessor, and signs it last, because binding still changes the text. published_
 * keeps the texts by file name, so a predecessor must be published under its name before the
 * version that refers to it.
 */
#include "support/release_fixture.h"

#include <filesystem>

#include "builder/archive_writer.h"
#include "crypto/digest.h"
#include "formats/archive_reader.h"
#include "formats/version_binding.h"
#include "platform/time.h"
#include "support/digests.h"
#include "support/file_text.h"
#include "support/test_signer.h"

namespace testing_support {

namespace fs = std::filesystem;

ReleasePublisher::ReleasePublisher(std::string www, int port, std::string area)
    : forName(area + ".W"), www_(std::move(www)), port_(port), area_(std::move(area)) {
  fs::create_directories(www_ + "/" + area_);
  fs::create_directories(www_ + "/qm24/versions");
}

ReleasePublisher freshReleaseArea(const std::string& www, int port, const std::string& prefix,
                                  const std::string& updaterBytes, const std::string& updaterName) {
  static int serial = 0;
  // The tick count tells runs of the test program apart, the serial number areas made within one
  // tick: prefix "a" at tick 5000 gives a5000n0, then a5000n1.
  const std::string area = prefix + std::to_string(platform::tickCount()) + "n" + std::to_string(serial++);
  ReleasePublisher publisher(www, port, area);
  publisher.updaterDigest =
      crypto::digestToHex(crypto::sha256OfBuffer(updaterBytes.data(), updaterBytes.size()));
  publisher.updaterUrl = publisher.url(updaterName);
  return publisher;
}

std::string ReleasePublisher::versionPath() const { return "/qm24/versions/version." + area_ + ".W.txt.bin"; }

std::string ReleasePublisher::olderVersionName(int number) const {
  // Number 3 in area "a" gives version.a.W.3.txt.bin.
  return "version." + area_ + ".W." + std::to_string(number) + ".txt.bin";
}

std::string ReleasePublisher::url(const std::string& name) const {
  // Host, port, area and name, without a scheme in front.
  return "127.0.0.1:" + std::to_string(port_) + "/" + area_ + "/" + name;
}

std::string ReleasePublisher::publishFile(const std::string& name, const std::string& content) {
  writeFileBytes(www_ + "/" + area_ + "/" + name, content);
  return url(name);
}

std::string boundVersionText(const std::string& text, const std::string& forName, const std::string& prev,
                             const std::string& expires) {
  std::size_t offset = 0;
  std::string_view line;
  // Only an empty record line is filled in. A text where none is found, or where it already holds
  // something, comes back unchanged.
  if (!formats::binding::findRecordLine(text, offset, line) || !line.empty()) return text;
  std::string bound = text;
  // The record goes in first, since bindText works on the text that contains it.
  bound.insert(offset, formats::binding::makeRecordLine(forName, prev, expires));
  formats::binding::bindText(bound);
  return bound;
}

// Covers the names and plain contents of the files, not the bytes of the archive, for which
// publishVersion lists a digest of its own.
std::string packetDigestOf(const std::vector<GameFile>& files) {
  std::vector<NamedContent> named;
  for (const GameFile& f : files) named.emplace_back(f.name, f.content);
  return packetDigest(named);
}

std::string ReleasePublisher::publishVersion(int number, const std::string& previousName,
                                             const std::vector<TestPacket>& packets,
                                             const std::string& fileName) {
  std::string tag = "T";
  tag += std::to_string(number);
  // Absolute, and separate for each version number. The packets of a version share it, and it is
  // removed once all of them are archived.
  std::string source = fs::current_path().string() + "/publish-src-" + tag + "/";
  // The head of the text: a fixed first line, the updater's digest and address, the version
  // number, the previous name and an empty line, which leaves room for the record of
  // boundVersionText.
  std::string text = "MagicVersionFile\r\n" + updaterDigest + " " + updaterUrl + "\r\n" +
                     std::to_string(number) + "\r\n" + previousName + "\r\n\r\n";
  for (const TestPacket& packet : packets) {
    std::vector<builder::FileRecord> records;
    for (const GameFile& f : packet.files) {
      fs::create_directories(fs::path(source + f.name).parent_path());
      writeFileBytes(source + f.name, f.content);
      builder::FileRecord r;
      r.name = f.name;
      r.size = static_cast<std::uint32_t>(f.content.size());
      records.push_back(r);
    }
    builder::ReleaseRequest where;
    where.source = source;
    where.target = www_ + "/" + area_ + "/";
    where.tag = tag;
    builder::Reports errors;
    std::size_t size = builder::writeArchive(where, packet.archive, records, errors);
    // Read back from disk under the tagged name, so the digest is that of the bytes a client
    // downloads. Version 3 stores "a.pak" as T3_a.pak.
    const std::string archive = readFileBytes(filePath(tag + "_" + packet.archive));
    // Each packet gets one line with content digest, address, size and archive digest, then one
    // line for each file name, and an empty line to end it.
    text += packetDigestOf(packet.files) + " " + url(tag + "_" + packet.archive) + " " +
            std::to_string(size) + " " +
            crypto::digestToHex(crypto::sha256OfBuffer(archive.data(), archive.size())) + "\r\n";
    for (const GameFile& f : packet.files) text += f.name + "\r\n";
    text += "\r\n";
  }
  fs::remove_all(source);
  // A previous name that was not published through this object gives an empty digest.
  const auto previous = published_.find(previousName);
  text = boundVersionText(
      text, forName,
      previous == published_.end() ? std::string() : formats::binding::textDigest(previous->second), expires);
  // Kept without the signature, since the next version takes the digest of the bound text alone. A
  // version published without a file name is not kept and cannot serve as a predecessor.
  if (!fileName.empty()) published_[fileName] = text;
  // Without a file name this becomes the area's current version file; otherwise it lies beside it
  // under the given name.
  std::string path = fileName.empty() ? www_ + versionPath() : www_ + "/qm24/versions/" + fileName;
  writeFileBytes(path, signWithTestKey(text));
  return text;
}

void installDirectly(const std::vector<GameFile>& files) {
  for (const GameFile& f : files) {
    const std::string installed = installedForm(f.name, f.content);
    // A name such as "readme" has an empty parent path; "." takes its place so that
    // create_directories gets a real directory.
    fs::create_directories(fs::path(f.name).parent_path().empty() ? fs::path(".")
                                                                  : fs::path(f.name).parent_path());
    writeFileBytes(f.name, installed);
  }
}

std::string readGameFile(const std::string& name) {
  // A missing file gives an empty string instead of an error.
  if (!fs::exists(name)) return std::string();
  return installedForm(name, readFileBytes(name));  // the installed form is its own inverse
}

}  // namespace testing_support
