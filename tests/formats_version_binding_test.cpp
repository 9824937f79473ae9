// The binding record on line 4 of a version text: its reader, the bound
// digest against the openssl command line, and the check the updater makes of
// every version file (splices, cut-off texts, other editions, expiry, the
// walk back's `prev`).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "formats/version_binding.h"
#include "formats/version_file.h"
#include "support/crypto_openssl.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/version_text.h"

using namespace formats;

using namespace testing_support;

namespace {

const std::string kZeros(64, '0');
const std::string kA(64, 'a');
const std::string kB(64, 'b');

// A bound text of several 127-byte pieces for `forName`.
std::string boundText(int number, const std::string& forName, const std::string& prev = std::string()) {
  std::vector<ListedPacket> packets;
  for (int i = 0; i < 4; ++i) {
    packets.push_back({"install_" + std::to_string(i) + ".gar",
                       std::string(64, char('0' + i)),
                       {"data/file" + std::to_string(number) + "_" + std::to_string(i) + ".dat"}});
  }
  return versionText(kA, number, number == 0 ? "" : "older.txt.enc", packets, forName, prev);
}

std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The check's verdict: "" when accepted, else the reason.
std::string verdict(const std::string& text, const binding::Expectation& expectation) {
  binding::Record record;
  bool bound = false;
  return narrow(binding::checkVersionText(text, expectation, record, bound));
}

binding::Expectation newestFor(const std::string& forName, std::int64_t now = 0) {
  binding::Expectation e;
  e.forName = forName;
  e.now = now;
  return e;
}

}  // namespace

TEST(VersionBinding, RecordLines) {
  using binding::RecordRead;
  const std::int64_t end2026 = 1798761599;  // 2026-12-31T23:59:59Z (Python's calendar.timegm)
  struct Row {
    std::string line;
    RecordRead read;
    std::string forName, text, prev;  // Valid
    std::int64_t expires;             // Valid, -1: none
    std::string why;                  // Malformed
  } rows[] = {
      {"", RecordRead::Absent, "", "", "", -1, ""},
      {"   ", RecordRead::Absent, "", "", "", -1, ""},
      {"a remark", RecordRead::Absent, "", "", "", -1, ""},
      {"v", RecordRead::Absent, "", "", "", -1, ""},
      {"vx for=E.W", RecordRead::Absent, "", "", "", -1, ""},
      {"v2 for=E.W text=" + kA, RecordRead::Valid, "E.W", kA, "", -1, ""},
      {"  v2  for=E.W   text=" + kA + "  prev=" + kB + " expires=2026-12-31T23:59:59Z ", RecordRead::Valid,
       "E.W", kA, kB, end2026, ""},
      {"v2 text=" + kA + " for=E.W expires=2026-12-31 later=field x=", RecordRead::Valid, "E.W", kA, "",
       end2026 - 86399, ""},
      {"v3 for=E.W text=" + kA, RecordRead::Malformed, "", "", "", -1, "unknown record version"},
      {"v2x for=E.W text=" + kA, RecordRead::Malformed, "", "", "", -1, "unknown record version"},
      {"v2", RecordRead::Malformed, "", "", "", -1, "no for"},
      {"v2 for=E.W", RecordRead::Malformed, "", "", "", -1, "no text"},
      {"v2 text=" + kA, RecordRead::Malformed, "", "", "", -1, "no for"},
      {"v2 for= text=" + kA, RecordRead::Malformed, "", "", "", -1, "for"},
      {"v2 for=E.W for=F.W text=" + kA, RecordRead::Malformed, "", "", "", -1, "for"},
      {"v2 for=E.W text=" + kA.substr(1), RecordRead::Malformed, "", "", "", -1, "text"},
      {"v2 for=E.W text=" + kA + "a", RecordRead::Malformed, "", "", "", -1, "text"},
      {"v2 for=E.W text=" + std::string(64, 'A'), RecordRead::Malformed, "", "", "", -1, "text"},
      {"v2 for=E.W text=" + kA + " text=" + kA, RecordRead::Malformed, "", "", "", -1, "text"},
      {"v2 for=E.W text=" + kA + " prev=" + kB.substr(2) + "gg", RecordRead::Malformed, "", "", "", -1,
       "prev"},
      {"v2 for=E.W text=" + kA + " expires=2026-02-29", RecordRead::Malformed, "", "", "", -1, "expires"},
      {"v2 for=E.W text=" + kA + " expires=2026-12-31T24:00:00Z", RecordRead::Malformed, "", "", "", -1,
       "expires"},
      {"v2 for=E.W text=" + kA + " plain", RecordRead::Malformed, "", "", "", -1, "field without a key"},
      {"v2 for=E.W text=" + kA + " =x", RecordRead::Malformed, "", "", "", -1, "field without a key"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    binding::Record record;
    std::string why;
    EXPECT_EQ(binding::readRecord(row.line, record, &why), row.read);
    EXPECT_EQ(record.forName, row.forName);
    EXPECT_EQ(record.text, row.text);
    EXPECT_EQ(record.prev, row.prev);
    EXPECT_EQ(record.hasExpires, row.expires != -1);
    if (row.expires != -1) {
      EXPECT_EQ(record.expiresAt, row.expires);
    }
    if (row.read == RecordRead::Malformed) {
      EXPECT_EQ(why, row.why);
    }
  }
}

TEST(VersionBinding, UtcDates) {
  // Expected seconds from Python's calendar.timegm.
  struct Row {
    const char* text;
    bool valid;
    std::int64_t seconds;
  } rows[] = {
      {"1970-01-01", true, 0},
      {"2000-03-01", true, 951868800},
      {"2024-02-29T12:34:56Z", true, 1709210096},
      {"2100-03-01T00:00:00Z", true, 4107542400},
      {"9999-12-31T23:59:59Z", true, 253402300799},
      {"2100-02-29", false, 0},  // not a leap year
      {"2000-02-30", false, 0},
      {"2026-04-31", false, 0},
      {"2026-13-01", false, 0},
      {"2026-00-10", false, 0},
      {"2026-1-01", false, 0},
      {"2026-01-01T12:00:00", false, 0},  // no Z
      {"2026-01-01T12:60:00Z", false, 0},
      {"2026-01-01 12:00:00Z", false, 0},
      {"2026-01-01T12:00:00+01", false, 0},
      {"+026-01-01", false, 0},
      {"", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::int64_t seconds = -7;
    EXPECT_EQ(binding::parseUtcDate(row.text, seconds), row.valid);
    EXPECT_EQ(seconds, row.valid ? row.seconds : -7);
  }
}

// The `text` digits are the SHA-256 of the whole text with only those digits
// zeroed, as the openssl command line computes it; other fields of the record
// are covered, and a "text=" inside another field is not the one filled.
TEST(VersionBinding, BoundDigestAgainstOpenssl) {
  if (!opensslAvailable()) GTEST_SKIP() << "the openssl command line is not available here";
  ScopedTempCwd cwd;
  for (const std::string& line : {binding::makeRecordLine("E.W", kB, "2030-01-01"),
                                  "v2 for=E.W pretext=" + kZeros + " text=" + kZeros + " after=1"}) {
    SCOPED_TRACE(line);
    const std::string zeroed = "MagicVersionFile\r\n" + kA + " h/u\r\n3\r\nold.enc\r\n" + line + "\r\n" + kA +
                               " h/p.gar 5 " + kB + "\r\ndata/x\r\n\r\n";
    writeFileBytes("zeroed.txt", zeroed);
    const std::string oracle = opensslFileDigest("sha256", "zeroed.txt");
    ASSERT_EQ(oracle.size(), 64u);
    EXPECT_EQ(binding::boundDigest(zeroed), oracle);
    std::string bound = zeroed;
    ASSERT_TRUE(binding::bindText(bound));
    const std::size_t at = bound.find(" text=") + 6;
    EXPECT_EQ(bound.substr(at, 64), oracle);
    EXPECT_EQ(bound.substr(0, at) + kZeros + bound.substr(at + 64), zeroed);  // nothing else changed
    EXPECT_EQ(binding::boundDigest(bound), oracle);                           // its own digits do not count
    EXPECT_EQ(verdict(bound, newestFor("E.W")), "");
  }
  std::string none = "MagicVersionFile\r\na h/u\r\n3\r\n\r\nv2 for=E.W text=12\r\n";
  EXPECT_FALSE(binding::bindText(none));
  EXPECT_EQ(binding::boundDigest(none), "");
}

// The check of the newest file: pieces of two bound, signed texts put
// together (at the 127-byte pieces the signature is made of), a text cut
// between pieces, another edition's file, an expired one, and what the
// legacy setting admits.
TEST(VersionBinding, NewestFileCheck) {
  const std::string one = boundText(1, "E.W", kB);
  const std::string two = boundText(2, "E.W", kB);
  ASSERT_GT(one.size(), 5 * 127u);
  ASSERT_EQ(one.size(), two.size());
  const std::string spliced = two.substr(0, 3 * 127) + one.substr(3 * 127);
  const std::string splicedBack = one.substr(0, 3 * 127) + two.substr(3 * 127);
  std::string withExpiry = versionText(kA, 3, "", {}, "E.W");
  {
    std::size_t offset = 0;
    std::string_view line;
    ASSERT_TRUE(binding::findRecordLine(withExpiry, offset, line));
    withExpiry.replace(offset, line.size(), binding::makeRecordLine("E.W", "", "2026-07-01T00:00:00Z"));
    ASSERT_TRUE(binding::bindText(withExpiry));
  }
  const std::int64_t july = binding::utcSeconds(2026, 7, 1, 0, 0, 0);
  const std::string unbound = "MagicVersionFile\r\na h/u\r\n0\r\n\r\n\r\n";
  struct Row {
    const char* what;
    std::string text;
    binding::Expectation expectation;
    std::string verdict;
  } rows[] = {
      {"whole", one, newestFor("E.W"), ""},
      {"whole, with the 0 bytes decryption leaves", one + std::string(100, '\0'), newestFor("E.W"), ""},
      {"release 2's first pieces, release 1's after", spliced, newestFor("E.W"),
       "Version file is not whole: its text differs from the SHA-256 its binding record names"},
      {"release 1's first pieces, release 2's after", splicedBack, newestFor("E.W"),
       "Version file is not whole: its text differs from the SHA-256 its binding record names"},
      {"cut after five pieces", one.substr(0, 5 * 127), newestFor("E.W"),
       "Version file is not whole: its text differs from the SHA-256 its binding record names"},
      {"cut inside the record", one.substr(0, one.find(" text=") + 40), newestFor("E.W"),
       "Bad VersionFile! (binding record: text) line 4"},
      {"another edition's file", one, newestFor("F.W"), "Version file is for E.W, not for F.W"},
      {"another endowment's file", one, newestFor("E.X"), "Version file is for E.W, not for E.X"},
      {"before its expiry", withExpiry, newestFor("E.W", july - 1), ""},
      {"at its expiry", withExpiry, newestFor("E.W", july), "Version file has expired"},
      {"unbound", unbound, newestFor("E.W"),
       "Version file is not vouched for: it has no binding record on line 4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(verdict(row.text, row.expectation), row.verdict);
  }
  binding::Expectation legacy = newestFor("E.W");
  legacy.allowUnbound = true;
  EXPECT_EQ(verdict(unbound, legacy), "");
  // A bound file is checked all the same, and a record that cannot be read is never admitted.
  EXPECT_EQ(verdict(spliced, legacy),
            "Version file is not whole: its text differs from the SHA-256 its binding record names");
  EXPECT_EQ(verdict(withExpiry.substr(0, withExpiry.find(" text=") + 20), legacy),
            "Bad VersionFile! (binding record: text) line 4");
}

// An older file of the walk back is taken when its whole text hashes to the
// newer one's `prev`: a swapped file, a cut one, or no `prev` at all is refused.
TEST(VersionBinding, OlderFileCheck) {
  const std::string older = boundText(4, "E.W");
  const std::string other = boundText(3, "E.W");
  binding::Expectation expectation;
  expectation.forName = "E.W";
  expectation.newest = false;
  expectation.prev = binding::textDigest(older);
  EXPECT_EQ(verdict(older, expectation), "");
  EXPECT_EQ(verdict(older + std::string(3, '\0'), expectation), "");
  const std::string differs = "Version file differs from the one the newer version file names (SHA-256)";
  EXPECT_EQ(verdict(other, expectation), differs);
  EXPECT_EQ(verdict(older.substr(0, older.size() - 2), expectation), differs);
  // Its own record must name the same edition; an unbound older file is fine
  // when its digest matches (a publisher's old chain, re-published on top).
  const std::string foreign = boundText(4, "F.W");
  expectation.prev = binding::textDigest(foreign);
  EXPECT_EQ(verdict(foreign, expectation), "Version file is for F.W, not for E.W");
  const std::string unbound = "MagicVersionFile\r\na h/u\r\n0\r\n\r\n\r\n";
  expectation.prev = binding::textDigest(unbound);
  EXPECT_EQ(verdict(unbound, expectation), "");
  expectation.prev.clear();
  EXPECT_EQ(verdict(older, expectation),
            "Version file is not vouched for: the newer version file names no digest of its predecessor");
  expectation.allowUnbound = true;
  EXPECT_EQ(verdict(older, expectation), "");
}

// The release's install patterns ride in the record: written only when there
// are any, with no blank in their values (a reader before them takes every
// field as key=value and skips the unknown keys), and read back as written.
TEST(VersionBinding, InstallPatternFields) {
  EXPECT_EQ(binding::makeRecordLine("E.W", kB, "2026-12-31", {}),
            "v2 for=E.W text=" + kZeros + " prev=" + kB + " expires=2026-12-31");

  const archive::InstallPatterns patterns{{"*.sh", "run me/x%?"}, {"bin/*"}};
  const std::string line = binding::makeRecordLine("E.W", "", "", patterns);
  EXPECT_EQ(line, "v2 for=E.W text=" + kZeros + " plain=*.sh;run%20me/x%25? exec=bin/*");
  for (std::string_view token : blankSeparatedTokens(line)) {
    const std::size_t equals = token.find('=');
    EXPECT_TRUE(token == "v2" || (equals != std::string_view::npos && equals > 0)) << token;
  }
  binding::Record record;
  ASSERT_EQ(binding::readRecord(line, record), binding::RecordRead::Valid);
  EXPECT_EQ(record.patterns.plain, patterns.plain);
  EXPECT_EQ(record.patterns.executable, patterns.executable);

  // A bound text with them passes the updater's check.
  std::string text = versionText(kA, 3, "older.txt.enc", {}, "E.W", kB);
  std::size_t offset = 0;
  std::string_view old;
  ASSERT_TRUE(binding::findRecordLine(text, offset, old));
  text.replace(offset, old.size(), binding::makeRecordLine("E.W", kB, "", patterns));
  ASSERT_TRUE(binding::bindText(text));
  bool bound = false;
  EXPECT_EQ(narrow(binding::checkVersionText(text, newestFor("E.W"), record, bound)), "");
  EXPECT_EQ(record.patterns.plain, patterns.plain);

  struct Row {
    std::string fields;
    std::string why;  // empty: valid
    std::vector<std::string> plain;
  } rows[] = {
      {"plain=a%3bb", "", {"a", "b"}}, {"plain=%41", "", {"A"}},      {"plain=", "plain", {}},
      {"plain=a%2", "plain", {}},      {"plain=a%zzb", "plain", {}},  {"plain=a;;b", "plain", {}},
      {"plain=%2Fbin", "plain", {}},   {"plain=a%0Db", "plain", {}},  {"plain=a plain=b", "plain", {}},
      {"exec=bin/", "exec", {}},       {"exec=a exec=a", "exec", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fields);
    std::string why;
    const binding::RecordRead read =
        binding::readRecord("v2 for=E.W text=" + kA + " " + row.fields, record, &why);
    EXPECT_EQ(read, row.why.empty() ? binding::RecordRead::Valid : binding::RecordRead::Malformed);
    EXPECT_EQ(why, row.why);
    EXPECT_EQ(record.patterns.plain, row.plain);
  }
}
