// The one layout rule of a packet archive's directory (formats/packet_archive.h),
// one table of layouts run through every path that reads or writes them: the
// directory reader fed whole and a byte at a time, the archive reader, the
// engine's install from memory and its streamed install from the archive's
// file, and, for every layout the rule takes, the builder's two archive
// writers, whose archives are byte for byte the table's and read back the same
// through every reader.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "builder/archive_writer.h"
#include "engine/packet_install.h"
#include "formats/archive_reader.h"
#include "formats/packet_archive.h"
#include "support/digests.h"
#include "support/file_text.h"
#include "support/hand_made_archive.h"
#include "support/packet_install_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = testing_support::ArchiveBytes;
using Members = std::vector<std::pair<std::string, std::string>>;
using testing_support::HandMadeEntry;

struct Layout {
  const char* what;
  std::vector<HandMadeEntry> entries;  // the end entry among them where the layout has one
  std::string data;                    // after the entries
  bool ok;
  Members members;                  // what an accepted layout holds
  std::uint32_t declaredExtra = 0;  // the header's plain size beyond what the stream gives
};

// Directory of "a" and "b" plus the end entry: 6 + 6 + 5 = 17 bytes.
const std::string kData = "AAAABBB";
const Layout kLayouts[] = {
    {"back to back", {{17, "a"}, {21, "b"}, {0, ""}}, kData, true, {{"a", "AAAA"}, {"b", "BBB"}}},
    {"no members", {{0, ""}}, "", true, {}},
    {"an empty first member", {{17, "a"}, {17, "b"}, {0, ""}}, "BBB", true, {{"a", ""}, {"b", "BBB"}}},
    {"an empty last member", {{17, "a"}, {24, "b"}, {0, ""}}, kData, true, {{"a", kData}, {"b", ""}}},
    {"three members, the middle one empty",
     {{23, "a"}, {24, "b"}, {24, "c"}, {0, ""}},
     "xyz",
     true,
     {{"a", "x"}, {"b", ""}, {"c", "yz"}}},
    // The stream gives the plain archive; a header that asks for more only
    // sizes the buffer.
    {"a header asking for more than the stream gives",
     {{17, "a"}, {21, "b"}, {0, ""}},
     kData,
     true,
     {{"a", "AAAA"}, {"b", "BBB"}},
     9},
    {"no members, a header asking for more", {{0, ""}}, "", true, {}, 3},
    {"first member inside the directory", {{6, "a"}, {21, "b"}, {0, ""}}, kData, false, {}},
    {"a gap after the directory", {{18, "a"}, {21, "b"}, {0, ""}}, kData, false, {}},
    {"out of order", {{21, "a"}, {17, "b"}, {0, ""}}, kData, false, {}},
    {"second member inside the directory", {{17, "a"}, {3, "b"}, {0, ""}}, kData, false, {}},
    {"first member beyond the plain size", {{100, "a"}, {0, ""}}, "xy", false, {}},
    {"second member beyond the plain size", {{17, "a"}, {99, "b"}, {0, ""}}, kData, false, {}},
    {"a member beyond what the stream gives", {{17, "a"}, {25, "b"}, {0, ""}}, kData, false, {}, 9},
    {"bytes after a directory without members", {{0, ""}}, "x", false, {}},
    // The directory ends at the first offset without an end entry: the last
    // member's end would be read from member data.
    {"no end entry", {{6, "a"}}, std::string("\x0a\0\0\0rest", 8), false, {}},
    {"no end entry and nothing after", {{6, "a"}}, "", false, {}},
    {"a name without its 0 byte", {}, std::string("\x32\0\0\0name-without-end", 20), false, {}},
    {"an end entry with a name", {{18, "a"}, {22, "b"}, {0, "x"}}, kData, false, {}},
    {"nothing at all", {}, "", false, {}},
};

std::string plainOf(const Layout& layout) {
  return testing_support::plainArchive(layout.entries, layout.data);
}

std::vector<std::string> namesOf(const Layout& layout) {
  std::vector<std::string> names;
  for (const HandMadeEntry& entry : layout.entries)
    if (entry.first != 0) names.push_back(entry.second);
  return names;
}

// The members a plain archive's directory gives under the rule, or none.
bool readDirectory(const std::string& plain, std::size_t piece,
                   std::vector<formats::ArchiveMember>& members) {
  formats::ArchiveDirectoryReader reader;
  const auto* bytes = reinterpret_cast<const unsigned char*>(plain.data());
  std::size_t taken = 0;
  for (std::size_t at = 0; at < plain.size(); at += piece)
    taken += reader.take(bytes + at, std::min(piece, plain.size() - at));
  members = reader.takeMembers();
  if (!reader.complete()) return false;
  EXPECT_EQ(taken, reader.end());
  return formats::layOutMembers(members, reader.end(), plain.size());
}

Members contentsOf(const std::string& plain, const std::vector<formats::ArchiveMember>& members) {
  Members contents;
  for (const formats::ArchiveMember& member : members)
    contents.emplace_back(member.name, plain.substr(member.offset, member.size));
  return contents;
}

class ArchiveLayout : public testing_support::PacketInstallTest {
 protected:
  static constexpr const char* kKey = "T1_layout.gar";

  // Both engine installs of a stored archive: the same verdict and the same
  // status; the members in place when it is taken.
  void expectInstalls(const Bytes& stored, const Layout& layout) {
    Members expected = layout.members;
    const engine::PacketContents contents =
        testing_support::vouched({namesOf(layout), testing_support::packetDigest(expected)}, stored);
    for (const bool fromFile : {false, true}) {
      SCOPED_TRACE(fromFile ? "streamed from its file" : "from memory");
      fs::remove_all("game");
      fs::create_directories("game");
      status_.clear();
      const bool installed = fromFile ? installFile(stored, kKey, contents) : install(stored, kKey, contents);
      EXPECT_EQ(installed, layout.ok);
      if (layout.ok) {
        EXPECT_EQ(status_, u"");
        std::vector<std::string> names;
        for (const auto& member : expected) {
          names.push_back(member.first);
          EXPECT_EQ(testing_support::readFileBytes("game/" + member.first),
                    testing_support::installedForm(member.first, member.second));
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(gameFiles(), names);
      } else {
        EXPECT_EQ(status_, std::u16string(formats::kBadArchiveHeader) + u"\nArchive: " + u"T1_layout.gar");
        if (!fromFile) {
          EXPECT_TRUE(gameFiles().empty());  // every check before any write
        }
        for (const std::string& file : gameFiles()) EXPECT_EQ(file.find(".~new"), std::string::npos);
      }
    }
  }

  // The builder's archive of the members, from both writers: its plain
  // archive, decompressed by libbz2 itself.
  std::vector<Bytes> writtenByTheBuilder(const Members& members) {
    std::vector<builder::FileRecord> records;
    fs::create_directories("src");
    for (const auto& member : members) {
      testing_support::writeFileBytes("src/" + member.first, member.second);
      records.push_back({"", member.first, true, member.second.size()});
    }
    fs::create_directories("out");
    builder::ReleaseRequest request;
    request.source = "src/";
    request.target = "out/";
    request.tag = "T1";
    builder::Reports errors;
    std::vector<Bytes> stored;
    EXPECT_GT(builder::writeArchive(request, "layout.gar", records, errors), 0u);
    const std::string whole = testing_support::readFileBytes("out/" + std::string(kKey));
    stored.emplace_back(whole.begin(), whole.end());
    EXPECT_GT(builder::writeSplicedArchive(request, "layout.gar", records,
                                           std::vector<builder::KeptMember>(records.size()), errors),
              0u);
    const std::string spliced = testing_support::readFileBytes("out/" + std::string(kKey));
    stored.emplace_back(spliced.begin(), spliced.end());
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front().text());
    return stored;
  }
};

std::string decompressed(Bytes stored) {
  formats::scrambleArchive("T1_layout.gar", stored.data(), stored.size());
  std::uint32_t plainSize = 0;
  EXPECT_TRUE(formats::readEnvelope(stored.data(), stored.size(), plainSize));
  std::string plain(plainSize, '\0');
  unsigned int produced = plainSize;
  EXPECT_EQ(BZ2_bzBuffToBuffDecompress(
                plain.data(), &produced, reinterpret_cast<char*>(stored.data() + formats::kPlainSizeBytes),
                static_cast<unsigned int>(stored.size() - formats::kPlainSizeBytes), 0, 0),
            BZ_OK);
  plain.resize(produced);
  return plain;
}

TEST_F(ArchiveLayout, OneRuleThroughEveryReaderAndTheWriter) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    const std::string plain = plainOf(layout);

    // The directory reader, given the plain archive whole and a byte at a time.
    for (const std::size_t piece : {plain.size() + 1, std::size_t{1}}) {
      std::vector<formats::ArchiveMember> members;
      EXPECT_EQ(readDirectory(plain, piece, members), layout.ok) << piece;
      if (layout.ok) {
        EXPECT_EQ(contentsOf(plain, members), layout.members) << piece;
      }
    }

    // The archive reader.
    const Bytes compressed = testing_support::compressedArchive(
        plain, static_cast<std::uint32_t>(plain.size()) + layout.declaredExtra);
    formats::PlainArchive read;
    std::u16string error;
    EXPECT_EQ(formats::readArchive(compressed.data(), compressed.size(), error, read), layout.ok);
    EXPECT_EQ(error, layout.ok ? u"" : formats::kBadArchiveHeader);
    if (layout.ok) {
      EXPECT_EQ(contentsOf(plain, read.members), layout.members);
    }

    // The engine's installs, the archive vouched for by its digest.
    Bytes stored = compressed;
    formats::scrambleArchive(kKey, stored.data(), stored.size());
    expectInstalls(stored, layout);

    // The builder lays out what the rule takes exactly so.
    if (!layout.ok || layout.declaredExtra != 0) continue;
    for (const Bytes& written : writtenByTheBuilder(layout.members)) {
      EXPECT_EQ(decompressed(written), plain);
      expectInstalls(written, layout);
    }
  }
}

}  // namespace
