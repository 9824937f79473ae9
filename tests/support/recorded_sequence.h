// Sequences of log lines compared with those recorded beside the test
// program, under fixtures/<kind>/<name> (CMake copies tests/fixtures/<kind>
// there). A variable of the environment naming a directory makes the tests
// write their sequences there instead, to record them anew.
#pragma once
#include <string>
#include <vector>

namespace testing_support {

// Expects lines to equal the recorded sequence fixtures/<kind>/<name>; when
// the variable recordVariable names a directory, writes them there as <name>.
void expectRecordedSequence(const char* recordVariable, const std::string& kind, const std::string& name,
                            const std::vector<std::string>& lines);

}  // namespace testing_support
