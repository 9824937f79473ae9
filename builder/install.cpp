#include <cstdio>
#include <memory>

#include "builder/archive.h"
#include "builder/publisher_modes.h"
#include "builder/scramble.h"
#include "engine/game_files.h"
#include "platform/files.h"
#include "shell/applog.h"
#include "shell/options.h"
#include "shell/state.h"
#include "wm3/command_line.h"

namespace builder {

namespace {

// The stored archive's bytes, descrambled with its name as given; false when
// it is empty or cannot be read.
bool readStoredArchive(const std::string& path, std::unique_ptr<unsigned char[]>& buffer, std::size_t& size) {
  const std::int64_t length = platform::fileSize(path.c_str());
  if (length <= 0) return false;
  std::FILE* file = platform::openFile(path.c_str(), "rb");
  if (file == nullptr) return false;
  size = static_cast<std::size_t>(length);
  buffer.reset(new unsigned char[size]);
  const bool complete = std::fread(buffer.get(), 1, size, file) == size;
  std::fclose(file);
  if (!complete) return false;
  scrambleBuffer(path, buffer.get(), size);
  return true;
}

}  // namespace

void runInstallBuilder() {
  Wm3::CommandLine* parser = shell::options.parser.get();
  std::string argument;
  if (parser == nullptr || parser->getFilename(argument) == 0) return;
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t size = 0;
  if (readStoredArchive(argument, buffer, size) &&
      extractArchive(buffer.get(), size, shell::errorText, writeGameFile)) {
    return;
  }
  shell::errorText += u"\nArchive: ";
  shell::errorText += shell::widen(argument.c_str());
}

}  // namespace builder
