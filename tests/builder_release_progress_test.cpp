// The release mode's progress line: its pace, its blanking, its estimate and
// its text, on a clock the test sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder/release_progress.h"

namespace {

TEST(ReleaseProgressLine, AtMostFourTimesASecondEachCoveringTheLastAndBlankedAtTheEnd) {
  std::uint64_t now = 1000;
  std::vector<std::string> written;
  builder::ProgressLine line([&now] { return now; },
                             [&written](const std::string& text) { written.push_back(text); });
  line.finish();  // nothing shown yet: nothing to blank
  EXPECT_TRUE(written.empty());
  auto show = [&line](const std::string& text) {
    line.update([text](std::uint64_t elapsedMs) { return text + " " + std::to_string(elapsedMs); });
  };
  show("first");
  now += 249;
  show("too soon");
  now += 1;
  show("second, longer");
  now += 300;
  show("third");
  line.finish();
  line.finish();
  EXPECT_EQ(written, (std::vector<std::string>{"\rfirst 0", "\rsecond, longer 250",
                                               "\rthird 550" + std::string(9, ' '),
                                               "\r" + std::string(9, ' ') + "\r"}));
}

TEST(ReleaseProgressLine, TimeLeftFromTheDigestPaceThenFromTheCompressionPace) {
  // One file whose bytes and per-file share make 1 MiB of work units.
  builder::ReleaseProgress progress;
  progress.files = 1;
  progress.bytes = 1048576 - 4096;
  builder::ReleaseEstimate estimate;
  struct Step {
    std::uint64_t elapsedMs;
    std::uint64_t bytesDigested, filesDigested, bytesCompressed;
    std::int64_t left;
  } steps[] = {
      {0, 0, 0, 0, -1},         // nothing done
      {900, 524288, 0, 0, -1},  // less than a second gone
      // half the digesting in 2 s: 2 s more, then 30 times the whole at that pace
      {2000, 524288, 0, 0, 122},
      // all digested at 4 s: while compression is not yet a second old, what
      // is left of it is guessed from the digest pace
      {4000, 1044480, 1, 0, 120},
      {4500, 1044480, 1, 262144, 90},
      // a quarter compressed in 10 s: 30 s more; half in 20 s: 20 s more
      {14000, 1044480, 1, 262144, 30},
      {24000, 1044480, 1, 524288, 20},
  };
  for (const Step& s : steps) {
    progress.bytesDigested = s.bytesDigested;
    progress.filesDigested = s.filesDigested;
    progress.bytesCompressed = s.bytesCompressed;
    EXPECT_EQ(estimate.remainingSeconds(progress, s.elapsedMs), s.left) << s.elapsedMs;
  }
}

TEST(ReleaseProgressLine, TextGivesFilesBytesElapsedAndLeft) {
  builder::ReleaseProgress progress{3400, 851443712, 120, 4718592, 7, 1048576};
  EXPECT_EQ(builder::releaseProgressText(progress, 72500, 220),
            "digested 120/3400 files 4.5/812.0 MB, compressed 7/3400 1.0/812.0 MB, 1:12 elapsed, 3:40 left");
  EXPECT_EQ(builder::releaseProgressText(progress, 500, -1),
            "digested 120/3400 files 4.5/812.0 MB, compressed 7/3400 1.0/812.0 MB, 0:00 elapsed");
}

}  // namespace
