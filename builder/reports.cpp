#include "builder/reports.h"

#include "platform/unicode.h"

namespace builder {

namespace {
constexpr std::size_t kArgumentLimit = 511;
}

app::Report report(app::Status status, std::initializer_list<std::string> arguments) {
  app::Report result;
  result.status = status;
  for (const std::string& argument : arguments)
    result.arguments.push_back(argument.substr(0, kArgumentLimit));
  return result;
}

void add(Reports& reports, app::Status status, std::initializer_list<std::string> arguments) {
  reports.push_back(report(status, arguments));
}

std::u16string reportsText(const Reports& reports) {
  std::u16string text;
  for (const app::Report& each : reports) text += platform::widenBytes(each.text());
  return text;
}

}  // namespace builder
