// The call-stack section of the crash report, walked over frame chains laid
// out in a buffer and over the test's own stack.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "wm3/crash_handler.h"

namespace {

// Frame layouts and address widths are computed from the pointer size, so the expectations hold
// for 32-bit and 64-bit builds alike.
constexpr std::size_t kWord = sizeof(void*);

std::string report() {
  Wm3::String t = Wm3::crashReportText();
  return std::string(t.getText(), static_cast<std::size_t>(t.getLength()));
}

// Two digits per byte, padded with zeros: 0x401000 becomes 0000000000401000 where pointers have 8
// bytes.
std::string hexAddress(std::uintptr_t a) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*llX", static_cast<int>(kWord * 2),
                static_cast<unsigned long long>(a));
  return buffer;
}

// Frames laid out in one buffer: frame i sits at offset[i] and holds the
// address of frame i + 1 (or `last` for the final one) and a return address.
class FrameChain {
 public:
  // The frames hold addresses inside this object's own buffer, so a copy would still point into
  // the original.
  FrameChain(const std::vector<std::size_t>& offsets, std::uintptr_t lastNext, std::uintptr_t lastReturn)
      : bytes_(offsets.back() + 64 + kWord * 2) {
    // Each byte holds the low 8 bits of its own offset, so the argument bytes in a report tell
    // where they were read.
    for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<unsigned char>(i);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      bool last = i + 1 == offsets.size();
      std::uintptr_t next = last ? lastNext : at(offsets[i + 1]);
      // Return addresses count up from 0x401000, which ties each printed line to its frame.
      std::uintptr_t ret = last ? lastReturn : 0x401000 + i;
      // Copied bytewise because a frame may sit at an offset that is not aligned for a pointer.
      std::memcpy(&bytes_[offsets[i]], &next, kWord);
      std::memcpy(&bytes_[offsets[i] + kWord], &ret, kWord);
    }
  }
  std::uintptr_t at(std::size_t offset) const {
    return reinterpret_cast<std::uintptr_t>(bytes_.data() + offset);
  }

 private:
  std::vector<unsigned char> bytes_;
};

class CrashReport : public testing::Test {
 protected:
  // The report text is shared by the whole process and pieces are appended to it, so it has to
  // start empty for exact comparisons.
  void SetUp() override { Wm3::clearCrashReport(); }
  void TearDown() override { Wm3::clearCrashReport(); }
};

TEST_F(CrashReport, ShowsBannersFramesAndArgumentBytesUpToTheNextFrame) {
  // Frame 0 has only 4 bytes before the next frame, frame 1 a wide gap,
  // frame 2 ends the chain with a zero return address.
  const std::size_t f1 = 2 * kWord + 4;
  // With 8-byte pointers the frames lie at 0, 20 and 76, which leaves gaps of 4 and 40 bytes after
  // the two words of frames 0 and 1.
  const std::size_t f2 = f1 + 2 * kWord + 40;
  FrameChain chain({0, f1, f2}, 0, 0);
  Wm3::dumpCallStack(0x00401234, chain.at(0));
  const std::string banner(52, '*');
  std::string expected = banner + "\n*** CallStack:\n" + banner +
                         "\n\n  Fault Occured At $ADDRESS:" + hexAddress(0x00401234) + "\n";
  // Rebuilds the fill pattern as the report prints it: with 8-byte pointers, 4 bytes from offset
  // 16 give "10 11 12 13 ".
  auto bytesFrom = [](std::size_t from, int n) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned>((from + static_cast<std::size_t>(i)) & 0xFF));
      s += b;
    }
    return s;
  };
  expected += "         with " + bytesFrom(2 * kWord, 4) + "\n\n*** " +
              " 0 called from $ADDRESS:" + hexAddress(0x401000) + "\n";
  // The gap is 40 bytes wide, but a frame shows 20 at most.
  expected += "         with " + bytesFrom(f1 + 2 * kWord, 20) + "\n\n*** " +
              " 1 called from $ADDRESS:" + hexAddress(0x401001) + "\n";
  // With no next frame to bound them, no argument bytes are shown, yet the zero return address
  // still gets its line.
  expected += "         with \n\n*** " + std::string(" 2 called from $ADDRESS:") + hexAddress(0) + "\n";
  expected += std::string(60, '*') + "\n\n\n";
  EXPECT_EQ(report(), expected);
}

TEST_F(CrashReport, CutsALongChainAfterFrame99) {
  std::vector<std::size_t> offsets;
  // 150 frames, well past the 100 (0 to 99) that are printed.
  for (std::size_t i = 0; i < 150; ++i) offsets.push_back(i * (2 * kWord + 8));
  FrameChain chain(offsets, 0, 0x401999);
  Wm3::dumpCallStack(0x1000, chain.at(0));
  std::string text = report();
  EXPECT_NE(text.find("***  0 called from"), std::string::npos);
  // Numbers are right-aligned to two columns, hence the extra space before a single digit.
  EXPECT_NE(text.find("***  9 called from"), std::string::npos);
  EXPECT_NE(text.find("*** 99 called from"), std::string::npos);
  EXPECT_EQ(text.find("*** 100 called from"), std::string::npos);
}

TEST_F(CrashReport, AnUnreadableFrameEndsTheWalkInsteadOfFaulting) {
  FrameChain chain({0}, 0x10, 0x401777);  // the last frame points at the null page
  Wm3::dumpCallStack(0x1000, chain.at(0));
  std::string text = report();
  EXPECT_NE(text.find("***  0 called from"), std::string::npos);
  EXPECT_EQ(text.find("***  1 called from"), std::string::npos);
  // The closing banner must still follow when the walk stops early.
  EXPECT_NE(text.find(std::string(60, '*') + "\n\n\n"), std::string::npos);
}

TEST_F(CrashReport, WithoutAFramePointerTheWalkStartsInsideTheHandler) {
  // This walks the test's real stack, whose addresses are not known beforehand, so only frame
  // numbers and markers are checked. A zero fault address drops the "At" line, and the "Here"
  // marker stands between frame 0 and frame 1 instead.
  Wm3::dumpCallStack(0, 0);
  std::string text = report();
  EXPECT_EQ(text.find("Fault Occured At"), std::string::npos);
  EXPECT_NE(text.find("***  0 called from"), std::string::npos);
  EXPECT_NE(text.find(std::string(52, '*') + "\n         Fault Occured Here:\n***  1 called from"),
            std::string::npos)
      << text;
}

TEST_F(CrashReport, PiecesJoinInOrder) {
  Wm3::appendReport("UNCAUGHT EXCEPTION, exception code=%08X, ", 0xC0000005u);
  Wm3::appendReport("%s", "rest\n");
  EXPECT_EQ(report(), "UNCAUGHT EXCEPTION, exception code=C0000005, rest\n");
}

}  // namespace
