/*
 * Prepares a directory with the two built programs, publishes releases for them and starts the
 * updater through the shell. The order matters: SetUp() reads the updater's bytes that publish()
 * names in the release, and publish() sets the edition that run() passes on.
 */
#include "support/updater_run_fixture.h"

#include <utility>

#include "support/built_programs.h"

namespace testing_support {

UpdaterRunTest::UpdaterRunTest(std::string updaterBuildPath, std::string gameBuildPath,
                               std::string areaPrefix)
    : updaterBuildPath_(std::move(updaterBuildPath)),
      gameBuildPath_(std::move(gameBuildPath)),
      areaPrefix_(std::move(areaPrefix)) {}

void UpdaterRunTest::SetUp() {
  updaterBytes_ = copyBuiltProgram(updaterBuildPath_, kUpdaterName);
  ASSERT_FALSE(updaterBytes_.empty()) << startablePath(updaterBuildPath_);
  copyBuiltProgram(gameBuildPath_, kGameName);
}

ReleasePublisher UpdaterRunTest::publish(const TestServers& servers) {
  ReleasePublisher publisher =
      freshReleaseArea(servers.www, servers.httpPort, areaPrefix_, updaterBytes_, kUpdaterName);
  edition_ = publisher.area();
  // Set in this process before run(), so that the updater it starts can find the port.
  setServerPortVariable(std::to_string(servers.httpPort));
  return publisher;
}

int UpdaterRunTest::run(const std::string& arguments, const std::string& output) {
  // The arguments reach the shell unquoted, so the caller quotes what needs it.
  return runShellCommand(kUpdaterCommand + " -language de -edition " + edition_ + " -endowment W " +
                         arguments + " > " + output);
}

}  // namespace testing_support
