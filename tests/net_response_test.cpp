/*
 * Pins down how raw response bytes are read: parseResponseHeader fills a ResponseHeader from a
 * counted buffer, and findResponseBody splits such a buffer into header and body. The parser cases
 * pair bytes with the return value and the fields expected, and many are cut short, because a
 * header may be parsed before all of it has come. What was read up to the cut is still reported,
 * so only the return value tells whether the header is complete. The body cases also check the
 * change made to the buffer itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "net/http_response.h"

namespace {

struct HeaderCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores only.
  const char* name;
  std::string bytes;
  bool complete;
  // 0 when the bytes end before a status code.
  int status;
  // -1 when no length was recognised, but 0 when the field is there without digits.
  std::int64_t contentLength;
  // Counts the blank line too, and stays 0 while the header is incomplete. For "Plain" it is 17
  // bytes of status line, 20 of Content-Length and 2 of blank line, 39 in all.
  int headerLength;
};

class HeaderParser : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderParser, FindsStatusLengthAndEnd) {
  const HeaderCase& c = GetParam();
  net::ResponseHeader header;
  EXPECT_EQ(net::parseResponseHeader(c.bytes.data(), static_cast<int>(c.bytes.size()), header), c.complete);
  EXPECT_EQ(header.statusCode, c.status);
  EXPECT_EQ(header.contentLength, c.contentLength);
  EXPECT_EQ(header.headerLength, c.headerLength);
}

// "StopsAtZeroByte" passes its size of 20 explicitly, since a string built from the bare literal
// would end at the zero and never show it to the parser.
INSTANTIATE_TEST_SUITE_P(
    Responses, HeaderParser,
    ::testing::Values(
        HeaderCase{"Plain", "HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\nhello world!", true, 200, 12, 39},
        HeaderCase{"Http11NotFound", "HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\n", true, 404, -1, 37},
        HeaderCase{"SecondLengthWins", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\n",
                   true, 200, 7, 57},
        HeaderCase{"LengthCaseMatters", "HTTP/1.0 200 OK\r\ncontent-length: 5\r\n\r\n", true, 200, -1, 38},
        HeaderCase{"LengthWithoutDigits", "HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\n", true, 200, 0, 38},
        HeaderCase{"CutBeforeBlankLine", "HTTP/1.0 200 OK\r\nContent-Len", false, 200, -1, 0},
        HeaderCase{"CutInStatusLine", "HTTP/1.0 ", false, 0, -1, 0},
        HeaderCase{"CutInLengthDigits", "HTTP/1.0 200 OK\r\nContent-Length: 12", false, 200, 12, 0},
        HeaderCase{"StopsAtZeroByte", std::string("HTTP/1.0 200 OK\r\n\0\r\n", 20), false, 200, -1, 0},
        HeaderCase{"Empty", "", false, 0, -1, 0},
        // Lengths past 2 GiB and past 4 GiB are kept as announced (the caller
        // refuses them); one past 64 bits stops at the largest value.
        HeaderCase{"LengthOverTwoGibibytes", "HTTP/1.0 200 OK\r\nContent-Length: 3000000000\r\n\r\n", true,
                   200, 3000000000, 47},
        HeaderCase{"LengthOverFourGibibytes", "HTTP/1.0 200 OK\r\nContent-Length: 4294967297\r\n\r\n", true,
                   200, 4294967297, 47},
        HeaderCase{"LengthPastSixtyFourBits",
                   "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", true, 200, INT64_MAX,
                   57}),
    [](const ::testing::TestParamInfo<HeaderCase>& p) { return std::string(p.param.name); });

// Plain tests can share the name HeaderParser because the parameterised ones are registered under
// the prefix "Responses/".
TEST(HeaderParser, ReadsNothingPastTheCount) {
  // The count ends inside the digits: the rest of the buffer is not the header's.
  const std::string bytes = "HTTP/1.0 200 OK\r\nContent-Length: 123456\r\n\r\n";
  net::ResponseHeader header;
  // 17 bytes of status line and 16 of "Content-Length: " leave 3 of the 36 for digits, so the
  // length reads 123 and not 123456.
  EXPECT_FALSE(net::parseResponseHeader(bytes.data(), 36, header));
  EXPECT_EQ(header.contentLength, 123);
  EXPECT_FALSE(net::parseResponseHeader(nullptr, 10, header));
}

// A resumed download trusts the range only in this one form; any other reads as none.
TEST(HeaderParser, ReadsTheContentRangeOfAPartialAnswer) {
  struct Case {
    const char* line;
    std::int64_t first, last, complete;
  } cases[] = {
      {"Content-Range: bytes 100-199/200", 100, 199, 200},
      {"Content-Range: bytes 4294967296-6442450943/6442450944", 4294967296, 6442450943, 6442450944},
      {"Content-Range: bytes 0-9/*", -1, -1, -1},   // complete length unknown
      {"Content-Range: bytes 5-4/10", -1, -1, -1},  // ends before it starts
      {"Content-Range: bytes */200", -1, -1, -1},   // the answer to an unsatisfiable range
      {"Content-Range: items 1-2/3", -1, -1, -1},   // another unit
      {"Content-Range: bytes -5-9/10", -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string bytes = std::string("HTTP/1.0 206 Partial Content\r\n") + c.line + "\r\n\r\n";
    // A fresh header for each case, so that a range from the case before cannot pass for this
    // one's.
    net::ResponseHeader header;
    // A range that is not accepted does not spoil the header: parsing still succeeds, and all
    // three range fields read -1.
    EXPECT_TRUE(net::parseResponseHeader(bytes.data(), static_cast<int>(bytes.size()), header));
    EXPECT_EQ(header.rangeFirst, c.first);
    EXPECT_EQ(header.rangeLast, c.last);
    EXPECT_EQ(header.rangeComplete, c.complete);
  }
}

TEST(BodyFinder, EndsTheHeaderAtItsLastLineBreak) {
  std::string bytes = "HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody\r\n\r\nmore";
  // The buffer is changed: a zero replaces the first byte of the blank line, at index 23 here, and
  // the body starts at 25. The header then reads as a string of its own that keeps its last line
  // break, and the later blank line stays part of the body.
  char* body = net::findResponseBody(bytes.data(), static_cast<int>(bytes.size()));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(std::string(body), "body\r\n\r\nmore");
  EXPECT_EQ(std::string(bytes.c_str()), "HTTP/1.0 200 OK\r\nA: b\r\n");
}

TEST(BodyFinder, NoBlankLineNoBody) {
  std::string cut = "HTTP/1.0 200 OK\r\nContent-Len";
  EXPECT_EQ(net::findResponseBody(cut.data(), static_cast<int>(cut.size())), nullptr);
  std::string empty;
  EXPECT_EQ(net::findResponseBody(empty.data(), 0), nullptr);
  EXPECT_EQ(net::findResponseBody(nullptr, 5), nullptr);
  // An empty body after the blank line is still a body.
  std::string headerOnly = "HTTP/1.0 204 No Content\r\n\r\n";
  char* body = net::findResponseBody(headerOnly.data(), static_cast<int>(headerOnly.size()));
  ASSERT_NE(body, nullptr);
  // The body pointer stands just past the counted bytes, on the string's own terminating zero, so
  // it may be read as an empty string.
  EXPECT_EQ(*body, 0);
}

}  // namespace
