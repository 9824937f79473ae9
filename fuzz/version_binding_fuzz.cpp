// The binding record of line 4 as a hostile server or a damaged file could
// make it: the input is read as a record line and as a whole version text,
// checked as the newest and as an older file, and bound. A text that
// bindText fills and whose record then reads back as valid must pass the
// check as the newest file of its own edition.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "formats/version_binding.h"

using namespace formats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  binding::Record record;
  std::string why;
  if (binding::readRecord(input, record, &why) == binding::RecordRead::Valid &&
      (record.text.size() != 64 || !(record.prev.empty() || record.prev.size() == 64))) {
    __builtin_trap();
  }
  if (!record.patterns.empty()) {
    // The install patterns of a valid record are written back as they were read.
    binding::Record again;
    if (binding::readRecord(binding::makeRecordLine(record.forName, record.prev, "", record.patterns),
                            again) != binding::RecordRead::Valid ||
        !(again.patterns == record.patterns)) {
      __builtin_trap();
    }
  }

  binding::Expectation expectation;
  expectation.forName = record.forName;
  bool bound = false;
  binding::Record checked;
  binding::checkVersionText(input, expectation, checked, bound);
  expectation.newest = false;
  expectation.prev = binding::textDigest(binding::textOf(input));
  binding::checkVersionText(input, expectation, checked, bound);
  std::int64_t seconds = 0;
  binding::parseUtcDate(input, seconds);

  std::string text(binding::textOf(input));
  if (!binding::bindText(text)) return 0;
  std::size_t offset = 0;
  std::string_view line;
  binding::Record own;
  if (!binding::findRecordLine(text, offset, line) ||
      binding::readRecord(line, own) != binding::RecordRead::Valid) {
    return 0;
  }
  binding::Expectation newest;
  newest.forName = own.forName;
  newest.now = std::numeric_limits<std::int64_t>::min();
  if (!binding::checkVersionText(text, newest, checked, bound).empty() || !bound) __builtin_trap();
  return 0;
}
