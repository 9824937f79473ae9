/*
 * Has python3 compress test data through the shell, passing the plain and the packed bytes as
 * files in the current directory.
 */
#include "support/python_bz2.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/file_text.h"

namespace testing_support {

bool pythonBz2Available() {
  // system(nullptr) asks whether there is a shell at all. The static keeps the first answer, so
  // Python is tried once per process.
  static const bool available = std::system(nullptr) != 0 && std::system("python3 -c \"import bz2\"") == 0;
  return available;
}

std::string pythonBz2Compress(const std::string& plain, int level) {
  writeFileBytes("in.bin", plain);
  const std::string command =
      "python3 -c \"import bz2; open('out.bz2','wb').write(bz2.compress(open('in.bin','rb').read(), " +
      std::to_string(level) + "))\"";
  const bool ran = std::system(command.c_str()) == 0;
  EXPECT_TRUE(ran) << command;
  return ran ? readFileBytes("out.bz2") : std::string();
}

}  // namespace testing_support
