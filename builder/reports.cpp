/*
 * Makes reports with shortened arguments and joins their texts for display; report and both add
 * overloads go through cut, so the length limit is applied in one place.
 */
#include "builder/reports.h"

#include "platform/unicode.h"

namespace builder {

namespace {

constexpr std::size_t kArgumentLimit = 511;

// Takes a pointer range so that an initializer list and a vector's storage can share it; substr
// leaves a shorter argument whole, so 600 bytes become 511 and 20 stay 20.
app::Report cut(app::Status status, const std::string* begin, const std::string* end) {
  app::Report result;
  result.status = status;
  for (const std::string* argument = begin; argument != end; ++argument)
    result.arguments.push_back(argument->substr(0, kArgumentLimit));
  return result;
}

}  // namespace

app::Report report(app::Status status, std::initializer_list<std::string> arguments) {
  return cut(status, arguments.begin(), arguments.end());
}

void add(Reports& reports, app::Status status, std::initializer_list<std::string> arguments) {
  reports.push_back(report(status, arguments));
}

void add(Reports& reports, const app::Report& uncut) {
  reports.push_back(
      cut(uncut.status, uncut.arguments.data(), uncut.arguments.data() + uncut.arguments.size()));
}

std::u16string reportsText(const Reports& reports) {
  std::u16string text;
  for (const app::Report& each : reports) text += platform::widenBytes(each.text());
  return text;
}

}  // namespace builder
