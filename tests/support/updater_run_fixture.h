// Tests that run the built updater in a game directory of their own (the
// working directory) against releases they publish on the loopback nginx.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "support/release_fixture.h"
#include "support/servers.h"
#include "support/temp_dir.h"

namespace testing_support {

class UpdaterRunTest : public ::testing::Test {
 protected:
  // The programs as the build made them; areaPrefix starts the names of the
  // suite's release areas.
  UpdaterRunTest(std::string updaterBuildPath, std::string gameBuildPath, std::string areaPrefix);

  // The updater (as kUpdaterName) and the game stand-in (as kGameName) in the
  // working directory.
  void SetUp() override;

  // A release area of the test's own, whose updater line names the updater
  // set up here; its name becomes the edition of the runs, and the updaters
  // started from here find nginx.
  ReleasePublisher publish(const TestServers& servers);

  // Runs the updater in the working directory with the test's edition and
  // these arguments, its standard output to the file output; its exit code.
  int run(const std::string& arguments, const std::string& output = "out.txt");

  std::string updaterBytes_;
  std::string edition_;
  ScopedTempCwd cwd_;

 private:
  std::string updaterBuildPath_;
  std::string gameBuildPath_;
  std::string areaPrefix_;
};

}  // namespace testing_support
