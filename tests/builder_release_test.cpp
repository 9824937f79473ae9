#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/scramble.h"
#include "builder/archive_writer.h"
#include "builder/publisher_modes.h"
#include "builder/release.h"
#include "support/builder_release_env.h"
#include "support/crypto_openssl.h"
#include "support/engine_sinks.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

using namespace engine;

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// SHA-256 of the file's installed form, from the independent oracles.
std::string installedDigest(const std::string& name, const std::string& content) {
  return oracleSha256(oracleInstalledForm(name, content));
}

// A packet's digest: the XOR of its members' installed digests.
std::string packetDigest(const std::vector<TreeFile>& files) {
  std::vector<std::string> digests;
  for (const TreeFile& f : files) digests.push_back(installedDigest(f.name, f.content));
  return xorOfHexDigests(digests);
}

// SHA-256 of "a", the content of the failure tests' only file.
const std::string kDigestOfA = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";

std::vector<std::string> namesOf(const std::vector<TreeFile>& files) {
  std::vector<std::string> names;
  for (const TreeFile& f : files) names.push_back(f.name);
  return names;
}

// The content of each named file of a tree.
std::vector<TreeFile> pick(const std::vector<TreeFile>& tree, const std::vector<std::string>& names) {
  std::vector<TreeFile> out;
  for (const std::string& n : names) {
    for (const TreeFile& f : tree) {
      if (f.name == n) out.push_back(f);
    }
  }
  return out;
}

// Line 4 as it must be: the record for `forName` with `text` the oracle's
// SHA-256 of the whole text with those 64 digits zeroed.
std::string expectedRecord(const std::string& text, const std::string& tail) {
  const std::size_t at = text.find(" text=") + 6;
  std::string zeroed = text;
  zeroed.replace(at, 64, std::string(64, '0'));
  return "v2 for=E.W text=" + oracleSha256(zeroed) + tail;
}

class ReleaseBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories("out");
    writeFileBytes("template.txt", versionTemplate());
  }

  // Runs the release builder; returns its messages.
  static std::string run(const builder::ReleaseRequest& request) {
    std::u16string errors;
    builder::runReleaseBuilder(request, errors);
    return narrow(errors);
  }

  // Builds a release and checks that every block's members are in its
  // archive, with the size written into the block and (where openssl runs)
  // the digest of their installed forms and the stored archive's digest;
  // returns the parsed version file.
  VersionText build(const builder::ReleaseRequest& request, const std::vector<TreeFile>& tree) {
    EXPECT_EQ(run(request), "");
    VersionText version = splitVersionText(readFileBytes(request.newVersion));
    for (const VersionBlock& block : version.blocks) {
      const std::string file = block.url.substr(block.url.rfind('/') + 1);
      EXPECT_EQ(block.url, request.url + "/" + file);
      EXPECT_EQ(block.size, std::to_string(fs::file_size(request.target + file)));
      const std::vector<TreeFile> members = readStoredArchive(request.target + file);
      EXPECT_EQ(namesOf(members), block.files) << file;
      for (const TreeFile& m : members) EXPECT_EQ(pick(tree, {m.name}).at(0).content, m.content) << m.name;
      if (opensslAvailable()) {
        EXPECT_EQ(block.digest, packetDigest(members)) << file;
        EXPECT_EQ(block.archiveDigest, opensslFileDigest("sha256", request.target + file)) << file;
      }
    }
    return version;
  }

  ScopedTempCwd cwd_;
};

}  // namespace

TEST_F(ReleaseBuilder, FirstThenSecondReleaseWithChangedAndAddedFiles) {
  // data/maps/a.dat lies on disk scrambled; the others keep their content
  // (an executable, a library, an empty file).
  std::vector<TreeFile> tree = {{"bin/game.exe", "MZ game"},
                                {"data/a.dll", std::string(5000, 'a')},
                                {"data/maps/a.dat", "bee"},
                                {"readme", ""}};
  writeTree("src/", tree);
  builder::ReleaseRequest first = releaseRequest();
  first.oldVersion = "template.txt";
  first.tag = "R0";
  VersionText v0 = build(first, tree);
  ASSERT_EQ(v0.header.size(), 5u);
  EXPECT_EQ(v0.header[0], "MagicVersionFile");
  EXPECT_EQ(v0.header[1] + "\r\n", versionTemplate().substr(18));
  EXPECT_EQ(v0.header[2], "0");
  EXPECT_EQ(v0.header[3], "");
  if (opensslAvailable()) {
    EXPECT_EQ(v0.header[4], expectedRecord(readFileBytes("new_version.txt"), ""));
  }
  ASSERT_EQ(v0.blocks.size(), 2u);
  EXPECT_EQ(v0.blocks[0].url, "127.0.0.1:80/area/R0_patch.gar");
  EXPECT_EQ(v0.blocks[0].digest, std::string(64, '0'));
  EXPECT_TRUE(v0.blocks[0].files.empty());
  EXPECT_EQ(v0.blocks[0].size, "41");  // plain size, then the bzip2 stream of 5 zero bytes
  EXPECT_EQ(v0.blocks[1].url, "127.0.0.1:80/area/R0_install_1.gar");
  std::vector<std::string> all = v0.blocks[1].files;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, namesOf(tree));
  if (opensslAvailable()) {
    // The hash list follows the walk, as the install packet does.
    std::string hashes;
    for (const std::string& n : v0.blocks[1].files)
      hashes += installedDigest(n, pick(tree, {n})[0].content) + " " + n + "\r\n";
    EXPECT_EQ(readFileBytes("new_hashes.txt"), hashes);
    EXPECT_NE(hashes.find(oracleSha256("MZ game") + " bin/game.exe\r\n"), std::string::npos);
    EXPECT_EQ(hashes.find(oracleSha256("bee")), std::string::npos);  // a scrambled file's own content
  }

  fs::rename("new_version.txt", "version.0.txt");
  fs::rename("new_hashes.txt", "hashes.0.txt");
  tree[2].content = "bee two";                    // changed
  tree.push_back({"data/new dir/c.dll", "see"});  // added
  writeTree("src/", tree);
  builder::ReleaseRequest second = releaseRequest();
  second.oldVersion = "version.0.txt";
  second.oldHashes = "hashes.0.txt";
  second.tag = "R1";
  second.expires = "2031-02-28";
  VersionText v1 = build(second, tree);
  ASSERT_EQ(v1.header.size(), 5u);
  EXPECT_EQ(v1.header[0], "MagicVersionFile");
  EXPECT_EQ(v1.header[2], "1");
  EXPECT_EQ(v1.header[3], "version.0.txt.enc");
  if (opensslAvailable()) {
    EXPECT_EQ(v1.header[4], expectedRecord(readFileBytes("new_version.txt"),
                                           " prev=" + opensslFileDigest("sha256", "version.0.txt") +
                                               " expires=2031-02-28"));
  }
  ASSERT_EQ(v1.blocks.size(), 2u);
  EXPECT_EQ(v1.blocks[0].files, (std::vector<std::string>{"data/maps/a.dat", "data/new dir/c.dll"}));
  if (opensslAvailable()) {
    EXPECT_EQ(v1.blocks[0].digest,
              xorOfHexDigests({installedDigest("data/maps/a.dat", "bee two"), oracleSha256("see")}));
  }
  all = v1.blocks[1].files;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"bin/game.exe", "data/a.dll", "readme"}));
  // The name with a blank is quoted in the new list.
  EXPECT_NE(readFileBytes("new_hashes.txt").find(" \"data/new dir/c.dll\"\r\n"), std::string::npos);
}

TEST_F(ReleaseBuilder, InstallPacketsCloseOnceTheirCompressedSizesReachOneMebibyte) {
  std::vector<TreeFile> tree = {{"a.dll", randomBytes(600000, 1)},
                                {"b.dll", randomBytes(500000, 2)},
                                {"c.dll", randomBytes(100000, 3)}};
  writeTree("src/", tree);
  builder::ReleaseRequest request = releaseRequest();
  request.oldVersion = "template.txt";
  builder::Reports messages;
  EXPECT_GT(builder::compressedSize("src/a.dll", messages) + builder::compressedSize("src/b.dll", messages),
            builder::kInstallPacketLimit);
  EXPECT_LT(builder::compressedSize("src/a.dll", messages), builder::kInstallPacketLimit);
  EXPECT_TRUE(messages.empty());
  VersionText version = build(request, tree);
  ASSERT_EQ(version.blocks.size(), 3u);
  std::vector<std::string> first = version.blocks[1].files, second = version.blocks[2].files;
  ASSERT_EQ(first.size() + second.size(), 3u);
  // Whatever order the walk found them in, the first two close install_1.
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(version.blocks[2].url, "127.0.0.1:80/area/R_install_2.gar");
}

// The progress sink hears the tree's files and bytes before any is read, each
// file digested once before compression starts and compressed once, in pieces
// finer than a packet; the counts never go back nor pass the totals, and end
// at the release's files and bytes, in a first and in a second release.
TEST_F(ReleaseBuilder, ProgressCountsEveryFileDigestedAndCompressedOnce) {
  std::string text;
  for (int i = 0; text.size() < 2200000; ++i) text += "line " + std::to_string(i * 7919 % 100000) + "\n";
  std::vector<TreeFile> tree = {{"a.dll", randomBytes(300000, 1)},
                                {"b.dll", randomBytes(200000, 2)},
                                {"data/c.dll", text},
                                {"empty.exe", ""},
                                {"readme.exe", "hello"}};
  auto check = [](const std::vector<builder::ReleaseProgress>& calls, std::uint64_t files,
                  std::uint64_t bytes, std::size_t leastSteps) {
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().files, files);
    EXPECT_EQ(calls.front().bytes, bytes);
    EXPECT_EQ(calls.front().filesDigested + calls.front().filesCompressed, 0u);
    std::vector<std::uint64_t> pieces;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const builder::ReleaseProgress& now = calls[i];
      EXPECT_LE(now.filesDigested, now.files) << i;
      EXPECT_LE(now.bytesDigested, now.bytes) << i;
      EXPECT_LE(now.filesCompressed, now.files) << i;
      EXPECT_LE(now.bytesCompressed, now.bytes) << i;
      if (now.filesCompressed + now.bytesCompressed > 0) {
        EXPECT_EQ(now.filesDigested, files) << i;
      }
      if (i == 0) continue;
      const builder::ReleaseProgress& before = calls[i - 1];
      EXPECT_GE(now.filesDigested, before.filesDigested) << i;
      EXPECT_GE(now.bytesDigested, before.bytesDigested) << i;
      EXPECT_GE(now.filesCompressed, before.filesCompressed) << i;
      EXPECT_GE(now.bytesCompressed, before.bytesCompressed) << i;
      if (now.bytesCompressed != before.bytesCompressed) pieces.push_back(now.bytesCompressed);
    }
    const builder::ReleaseProgress& last = calls.back();
    EXPECT_EQ(last.files, files);
    EXPECT_EQ(last.bytes, bytes);
    EXPECT_EQ(last.filesDigested, files);
    EXPECT_EQ(last.bytesDigested, bytes);
    EXPECT_EQ(last.filesCompressed, files);
    EXPECT_EQ(last.bytesCompressed, bytes);
    EXPECT_GE(pieces.size(), leastSteps);
  };
  auto bytesOf = [](const std::vector<TreeFile>& files) {
    std::uint64_t sum = 0;
    for (const TreeFile& f : files) sum += f.content.size();
    return sum;
  };

  writeTree("src/", tree);
  std::vector<builder::ReleaseProgress> calls;
  builder::ReleaseRequest request = releaseRequest();
  request.oldVersion = "template.txt";
  request.progress = [&calls](const builder::ReleaseProgress& progress) { calls.push_back(progress); };
  build(request, tree);
  // More steps than the two packets with members: each member with bytes is
  // taken as a step of its own.
  check(calls, tree.size(), bytesOf(tree), 3);

  // Second release: b.dll changed (the patch), new.exe added, c.dll and
  // readme.exe gone.
  fs::remove("src/readme.exe");
  fs::remove("src/data/c.dll");
  tree = {tree[0], {"b.dll", randomBytes(200000, 4)}, tree[3], {"new.exe", "new"}};
  writeTree("src/", tree);
  writeFileBytes("version.0.txt", readFileBytes("new_version.txt"));
  fs::copy_file("new_hashes.txt", "hashes.0.txt");
  calls.clear();
  request.oldVersion = "version.0.txt";
  request.oldHashes = "hashes.0.txt";
  request.newVersion = "version.1.txt";
  request.newHashes = "hashes.1.txt";
  build(request, tree);
  check(calls, tree.size(), bytesOf(tree), 2);
}

// Install packets hold the files that single-stream packets held: grouped by
// the length of each file's stream alone (Python's bz2 measures), and each
// stored stream is ONE bzip2 stream of the same plain archive that the
// archive writer's single stream holds (Python's bz2 decodes both).
TEST_F(ReleaseBuilder, InstallPacketsGroupAndHoldTheFilesAsSingleStreamPacketsDo) {
  if (std::system("python3 -c \"import bz2\"") != 0) GTEST_SKIP() << "python3 with bz2 not reachable";
  std::string text;
  for (int i = 0; text.size() < 1500000; ++i) text += "entity " + std::to_string(i * 7919 % 100000) + "\n";
  std::string fullBlock(899981 + 1, '\0');  // fills a block, its last byte in one of its own
  for (std::size_t i = 0; i < fullBlock.size(); ++i) fullBlock[i] = static_cast<char>(i % 251);
  const std::vector<TreeFile> tree = {{"a.dll", randomBytes(700000, 1)},
                                      {"b.dll", randomBytes(200000, 2)},
                                      {"c/empty.exe", ""},
                                      {"c/text.exe", text},
                                      {"d.dll", std::string(3000000, 'z') + "end"},
                                      {"e.dll", fullBlock},
                                      {"f.exe", "f"},
                                      {"g.dll", randomBytes(1300000, 3)},
                                      {"h.exe", std::string(100, 'h')},
                                      {"i.dll", randomBytes(900000, 4)}};
  writeTree("src/", tree);
  builder::ReleaseRequest request = releaseRequest();
  request.oldVersion = "template.txt";
  const VersionText version = build(request, tree);
  ASSERT_GE(version.blocks.size(), 4u);

  // The expected grouping, in the order the blocks list the files.
  std::vector<std::string> order;
  for (std::size_t i = 1; i < version.blocks.size(); ++i) {
    order.insert(order.end(), version.blocks[i].files.begin(), version.blocks[i].files.end());
  }
  std::string names;
  for (const std::string& name : order) names += name + "\n";
  writeFileBytes("order.txt", names);
  ASSERT_EQ(std::system("python3 -c \"import bz2\n"
                        "groups, group, total = [], [], 0\n"
                        "for name in open('order.txt').read().split(chr(10))[:-1]:\n"
                        "    data = open('src/' + name, 'rb').read()\n"
                        "    group.append(name)\n"
                        "    total += len(bz2.compress(data, 9)) if data else 0\n"
                        "    if total >= 1048576:\n"
                        "        groups.append(group); group, total = [], 0\n"
                        "if group: groups.append(group)\n"
                        "open('groups.txt', 'w').write(chr(10).join(' '.join(g) for g in groups))\n\""),
            0);
  std::string groups;
  for (std::size_t i = 1; i < version.blocks.size(); ++i) {
    if (i > 1) groups += "\n";
    for (std::size_t j = 0; j < version.blocks[i].files.size(); ++j) {
      groups += (j > 0 ? " " : "") + version.blocks[i].files[j];
    }
  }
  EXPECT_EQ(groups, readFileBytes("groups.txt"));

  // Each install packet against the archive writer's single stream of the
  // same members.
  fs::create_directories("single");
  builder::ReleaseRequest single = request;
  single.target = "single/";
  for (std::size_t i = 1; i < version.blocks.size(); ++i) {
    const std::string file = "R_install_" + std::to_string(i) + ".gar";
    SCOPED_TRACE(file);
    std::vector<builder::FileRecord> records;
    for (const std::string& name : version.blocks[i].files) {
      records.push_back({"", name, false, fs::file_size("src/" + name)});
    }
    builder::Reports errors;
    ASSERT_GT(builder::writeArchive(single, "install_" + std::to_string(i) + ".gar", records, errors), 0u);
    for (const std::string& where : {request.target, single.target}) {
      std::string bytes = readFileBytes(where + file);
      archive::scrambleBuffer(file, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
      writeFileBytes(where + "stream.bz2", bytes.substr(4));
      writeFileBytes(where + "size", bytes.substr(0, 4));
      // One stream, nothing after it.
      ASSERT_EQ(std::system(("python3 -c \"import bz2\n"
                             "d = bz2.BZ2Decompressor()\n"
                             "plain = d.decompress(open('" +
                             where +
                             "stream.bz2', 'rb').read())\n"
                             "assert d.eof and not d.unused_data\n"
                             "assert len(plain) == int.from_bytes(open('" +
                             where +
                             "size', 'rb').read(), 'little')\n"
                             "open('" +
                             where + "plain', 'wb').write(plain)\"")
                                .c_str()),
                0)
          << where;
    }
    EXPECT_TRUE(readFileBytes(request.target + "plain") == readFileBytes(single.target + "plain"));
  }
}

// A member changed or gone after the tree was digested (here: when the
// progress sink hears the last digest) refuses the release as it always did,
// whether it is compressed ahead or read when its packet is written.
TEST_F(ReleaseBuilder, AMemberChangedAfterItsDigestRefusesTheRelease) {
  const std::string changed =
      "File Error: file changed while the release was built, its size differs from its record 'src/b.dll'";
  const struct {
    const char* what;
    const char* content;  // nullptr: removed
    std::string message;
  } cases[] = {
      {"longer", "bbbbb", changed},
      {"shorter", "bbb", changed},
      {"gone", nullptr, "File Error: could not open file 'src/b.dll'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("src");
    fs::remove_all("out");
    fs::create_directories("out");
    writeTree("src/", {{"a.dll", randomBytes(1000, 1)}, {"b.dll", "bbbb"}, {"c.dll", "c"}});
    builder::ReleaseRequest request = releaseRequest();
    request.oldVersion = "template.txt";
    bool done = false;
    request.progress = [&](const builder::ReleaseProgress& now) {
      if (done || now.filesDigested < 3) return;
      done = true;
      if (c.content == nullptr) {
        fs::remove("src/b.dll");
      } else {
        writeFileBytes("src/b.dll", c.content);
      }
    };
    EXPECT_EQ(run(request), c.message);
    EXPECT_TRUE(done);
  }
}

TEST_F(ReleaseBuilder, CompressedSizeIsTheLengthOfTheWholeFileStream) {
  const std::string text = [] {
    std::string t;
    for (int i = 0; i < 40000; ++i) t += "line " + std::to_string(i * 7919 % 1000) + "\n";
    return t;
  }();
  writeTree("src/", {{"tiny", "xy"}, {"text", text}, {"random", randomBytes(1200000, 9)}, {"empty", ""}});
  builder::Reports messages;
  for (const std::string name : {"tiny", "text", "random"}) {
    std::string input = readFileBytes("src/" + name);
    unsigned int length = static_cast<unsigned int>(input.size() * 2 + 600);
    std::string out(length, '\0');
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, input.data(),
                                       static_cast<unsigned int>(input.size()), 9, 0, 30),
              BZ_OK);
    EXPECT_EQ(builder::compressedSize("src/" + name, messages), length) << name;
  }
  EXPECT_GT(builder::compressedSize("src/tiny", messages),
            4u);  // larger than twice the file, and still measured
  // A file that fills its block exactly: the length of libbz2 fed the file
  // with BZ_RUN, then BZ_FINISH (its last byte in a block of its own).
  {
    std::string full(899981 + 1, '\0');
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<char>(i % 251);
    writeTree("src/", {{"full", full}});
    std::string out(full.size() + 10000, '\0');
    bz_stream stream{};
    ASSERT_EQ(BZ2_bzCompressInit(&stream, 9, 0, 30), BZ_OK);
    stream.next_in = full.data();
    stream.avail_in = static_cast<unsigned int>(full.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<unsigned int>(out.size());
    while (stream.avail_in > 0) ASSERT_EQ(BZ2_bzCompress(&stream, BZ_RUN), BZ_RUN_OK);
    while (BZ2_bzCompress(&stream, BZ_FINISH) == BZ_FINISH_OK) {
    }
    EXPECT_EQ(builder::compressedSize("src/full", messages), stream.total_out_lo32);
    BZ2_bzCompressEnd(&stream);
  }
  // Measured only until the size is known to reach `enough`.
  const std::uint64_t whole = builder::compressedSize("src/random", messages);
  for (std::uint64_t enough : {std::uint64_t(1), std::uint64_t(300000), whole - 1, whole, whole + 1}) {
    const std::uint64_t measured = builder::compressedSize("src/random", messages, enough);
    EXPECT_GE(measured, std::min(enough, whole)) << enough;
    EXPECT_LE(measured, whole) << enough;
  }
  EXPECT_EQ(builder::compressedSize("src/empty", messages), 0u);
  EXPECT_EQ(builder::compressedSize("src/missing", messages), 0u);
  EXPECT_TRUE(messages.empty());
}

namespace {

struct FailureCase {
  const char* what;
  builder::ReleaseRequest request;
  std::string oldHashes;  // content written to hashes.txt when the request names it
  std::string message;
  std::vector<std::string> present, absent;
};

}  // namespace

TEST_F(ReleaseBuilder, FailuresLeaveTheirMessageAndOnlyTheFilesWrittenBeforeThem) {
  writeTree("src/", {{"a.exe", "a"}});
  writeFileBytes("version.3.txt", versionTemplate() + "3\r\n\r\n\r\n");
  writeFileBytes("short.txt", versionTemplate());
  auto with = [](auto change) {
    builder::ReleaseRequest r = releaseRequest();
    r.oldVersion = "version.3.txt";
    r.oldHashes = "hashes.txt";
    change(r);
    return r;
  };
  const std::string a = kDigestOfA;  // a.exe unchanged
  std::vector<FailureCase> cases = {
      {"syntax error",
       with([](builder::ReleaseRequest&) {}),
       a + " a.exe\r\n\r\n",
       "Syntax Error: no hash found in old_hashes 'hashes.txt' at line 2",
       {},
       {"new_hashes.txt", "new_version.txt", "out/R_patch.gar"}},
      {"new_hashes",
       with([](builder::ReleaseRequest& r) { r.newHashes = "nodir/h.txt"; }),
       a + " a.exe\r\n",
       "File Error: Could not write to new_hashes 'nodir/h.txt'",
       {},
       {"new_version.txt", "out/R_patch.gar"}},
      {"new_version",
       with([](builder::ReleaseRequest& r) { r.newVersion = "nodir/v.txt"; }),
       a + " a.exe\r\n",
       "File Error: Could not write to new_version 'nodir/v.txt'",
       {"new_hashes.txt"},
       {"out/R_patch.gar"}},
      {"old_version",
       with([](builder::ReleaseRequest& r) { r.oldVersion = "nodir/old.txt"; }),
       a + " a.exe\r\n",
       "File Error: Could not read old_version 'nodir/old.txt'",
       {"new_hashes.txt", "new_version.txt"},
       {"out/R_patch.gar"}},
      {"no update number",
       with([](builder::ReleaseRequest& r) { r.oldVersion = "short.txt"; }),
       a + " a.exe\r\n",
       "File Error: no update number in old_version 'short.txt'",
       {"new_hashes.txt", "new_version.txt"},
       {"out/R_patch.gar"}},
      {"target",
       with([](builder::ReleaseRequest& r) { r.target = "nodir/"; }),
       a + " a.exe\r\n",
       "File Error: could not write to archive 'nodir/R_patch.gar'",
       {"new_hashes.txt", "new_version.txt"},
       {}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"new_hashes.txt", "new_version.txt", "out/R_patch.gar"}) fs::remove(f);
    writeFileBytes("hashes.txt", c.oldHashes);
    EXPECT_EQ(run(c.request), c.message);
    for (const std::string& f : c.present) EXPECT_TRUE(fs::exists(f)) << f;
    for (const std::string& f : c.absent) EXPECT_FALSE(fs::exists(f)) << f;
  }
  // An unreadable or refused old version leaves an empty new version file.
  EXPECT_EQ(readFileBytes("new_version.txt").substr(0, 18), "MagicVersionFile\r\n");
  run(with([](builder::ReleaseRequest& r) { r.oldVersion = "short.txt"; }));
  EXPECT_EQ(readFileBytes("new_version.txt"), "");
  // An archive that cannot be written: its block says 0 and no install packet follows.
  run(with([](builder::ReleaseRequest& r) { r.target = "nodir/"; }));
  VersionText version = splitVersionText(readFileBytes("new_version.txt"));
  ASSERT_EQ(version.blocks.size(), 1u);
  EXPECT_EQ(version.blocks[0].size, "0");
  // Messages are appended to what the sink already holds.
  std::u16string errors = u"earlier\n";
  builder::runReleaseBuilder(with([](builder::ReleaseRequest& r) { r.oldVersion = "short.txt"; }), errors);
  EXPECT_EQ(narrow(errors), "earlier\nFile Error: no update number in old_version 'short.txt'");
}

// The record's values are checked before anything is written.
TEST_F(ReleaseBuilder, AnEditionOrExpiryTheRecordCannotCarryRefusesTheWholeRelease) {
  writeTree("src/", {{"a.txt", "a"}});
  struct Row {
    std::string forName, expires, message;
  } rows[] = {
      {"E .W", "", "File Error: edition and endowment may hold no blank, line break or '=' 'E .W'\n"},
      {"E.W=1", "", "File Error: edition and endowment may hold no blank, line break or '=' 'E.W=1'\n"},
      {"E\r\n.W", "", "File Error: edition and endowment may hold no blank, line break or '=' 'E\r\n.W'\n"},
      {"", "", "File Error: edition and endowment may hold no blank, line break or '=' ''\n"},
      {"E.W", "2031-02-30",
       "File Error: -expires is no UTC date (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ) '2031-02-30'\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.forName + " " + row.expires);
    builder::ReleaseRequest request = releaseRequest();
    request.oldVersion = "template.txt";
    request.forName = row.forName;
    request.expires = row.expires;
    EXPECT_EQ(run(request), row.message);
    EXPECT_FALSE(fs::exists("new_version.txt"));
    EXPECT_FALSE(fs::exists("new_hashes.txt"));
    EXPECT_TRUE(fs::is_empty("out"));
  }
}

TEST_F(ReleaseBuilder, NamesTooLongForAnArchiveRefuseTheWholeRelease) {
  const std::string longName = "data/" + std::string(118, 'n');  // 123 bytes
  writeTree("src/", {{"a.txt", "a"}, {longName, "x"}});
  builder::ReleaseRequest request = releaseRequest();
  request.oldVersion = "template.txt";
  EXPECT_EQ(run(request),
            "File Error: file name longer than 122 bytes, it does not fit an archive '" + longName + "'\n");
  for (const char* f : {"new_hashes.txt", "new_version.txt", "out/R_patch.gar", "out/R_install_1.gar"}) {
    EXPECT_FALSE(fs::exists(f)) << f;
  }
  // 122 bytes still fit.
  fs::remove_all("src");
  writeTree("src/", {{longName.substr(1), "x"}});
  EXPECT_EQ(run(request), "");
  EXPECT_EQ(namesOf(readStoredArchive("out/R_install_1.gar")),
            (std::vector<std::string>{longName.substr(1)}));
}

TEST_F(ReleaseBuilder, InstallModeUnpacksAnArchiveNamedWithoutDirectory) {
  std::vector<TreeFile> tree = {{"bin/game.exe", "MZ"}, {"data/maps/a.dat", "aaa"}};
  writeTree("src/", tree);
  builder::ReleaseRequest request = releaseRequest();
  request.oldVersion = "template.txt";
  build(request, tree);

  auto install = [](const std::string& archivePath) {
    std::u16string errors;
    builder::runInstallBuilder(archivePath, testing_support::writeGameFileToApp, errors);
    return narrow(errors);
  };
  fs::create_directories("game");
  fs::copy_file("out/R_install_1.gar", "game/R_install_1.gar");
  fs::current_path("game");
  // The archive path as given is the descrambling key.
  EXPECT_EQ(install("../out/R_install_1.gar"), "Bad Magic Bytes\nArchive: ../out/R_install_1.gar");
  EXPECT_EQ(install("missing.gar"), "\nArchive: missing.gar");
  EXPECT_EQ(install("R_install_1.gar"), "");
  EXPECT_EQ(readFileBytes("bin/game.exe"), "MZ");
  // Game files are written in their installed form.
  const std::string installed = oracleInstalledForm("data/maps/a.dat", "aaa");
  EXPECT_NE(installed, "aaa");
  EXPECT_EQ(readFileBytes("data/maps/a.dat"), installed);
  fs::current_path(cwd_.path());
}

// A release's install patterns: the files they keep plain are digested
// plain (hash list and packet digest), the record names the patterns, and
// install mode writes each member as they say; a file they do not name stays
// scrambled.
TEST_F(ReleaseBuilder, InstallPatternsShapeDigestsRecordAndInstallMode) {
  const std::vector<TreeFile> tree = {
      {"bin/run", "#!/bin/sh\nexit 0\n"}, {"play.sh", "echo"}, {"data/maps/a.dat", "aaa"}};
  writeTree("src/", tree);
  builder::ReleaseRequest request = releaseRequest();
  request.oldVersion = "template.txt";
  request.plainPatterns = "*.sh;bin/*";
  request.execPatterns = "bin/*";
  ASSERT_EQ(run(request), "");
  const VersionText version = splitVersionText(readFileBytes(request.newVersion));
  ASSERT_EQ(version.header.size(), 5u);
  const std::string tail = " plain=*.sh;bin/* exec=bin/*";
  EXPECT_EQ(version.header[4].substr(version.header[4].size() - tail.size()), tail) << version.header[4];
  if (opensslAvailable()) {
    const std::string hashes = readFileBytes(request.newHashes);
    const std::string plainRun = oracleSha256(tree[0].content), plainPlay = oracleSha256("echo");
    const std::string scrambled = installedDigest("data/maps/a.dat", "aaa");
    EXPECT_NE(hashes.find(plainRun + " bin/run\r\n"), std::string::npos) << hashes;
    EXPECT_NE(hashes.find(plainPlay + " play.sh\r\n"), std::string::npos) << hashes;
    EXPECT_NE(hashes.find(scrambled + " data/maps/a.dat\r\n"), std::string::npos) << hashes;
    ASSERT_EQ(version.blocks.size(), 2u);
    EXPECT_EQ(version.blocks[1].digest, xorOfHexDigests({plainRun, plainPlay, scrambled}));
  }

  fs::create_directories("game");
  fs::copy_file("out/R_install_1.gar", "game/R_install_1.gar");
  fs::current_path("game");
  std::u16string errors;
  builder::runInstallBuilder("R_install_1.gar", testing_support::writeGameFileToApp, errors, "bin//x", "");
  EXPECT_NE(narrow(errors).find("-plain takes ';'-separated patterns"), std::string::npos) << narrow(errors);
  EXPECT_FALSE(fs::exists("bin/run"));
  errors.clear();
  builder::runInstallBuilder("R_install_1.gar", testing_support::writeGameFileToApp, errors,
                             request.plainPatterns, request.execPatterns);
  EXPECT_EQ(narrow(errors), "");
  EXPECT_EQ(readFileBytes("bin/run"), tree[0].content);
  EXPECT_EQ(readFileBytes("play.sh"), "echo");
  EXPECT_EQ(readFileBytes("data/maps/a.dat"), oracleInstalledForm("data/maps/a.dat", "aaa"));
  const auto executable = [](const char* path) {
    return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
  };
  if (!kTestsOnWindows) {  // Windows has no executable bit
    EXPECT_TRUE(executable("bin/run"));
    EXPECT_FALSE(executable("play.sh"));
    EXPECT_FALSE(executable("data/maps/a.dat"));
  }
  fs::current_path(cwd_.path());
}
