// What the builder's modes report: app::Report values of the builder's
// section of app::Status, in the order they arose.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "app/status.h"

namespace builder {

using Reports = std::vector<app::Report>;

// A report whose arguments are cut at 511 bytes each (a path of any length
// then never makes a message longer than the window shows). REQUIRES: any thread.
app::Report report(app::Status status, std::initializer_list<std::string> arguments);

// Appends a report to `reports`. REQUIRES: any thread.
void add(Reports& reports, app::Status status, std::initializer_list<std::string> arguments);

// Appends a report made elsewhere, its arguments cut as report() cuts them.
// REQUIRES: any thread.
void add(Reports& reports, const app::Report& uncut);

// The texts of the reports one after another, as the shell shows them.
// REQUIRES: any thread.
std::u16string reportsText(const Reports& reports);

}  // namespace builder
