// Portable part of the files concern.
#include "platform/files.h"

#include <vector>

#include "platform/directories.h"
#include "platform/process.h"

namespace platform {

// True for a directory as well.
bool fileExists(const char* path) { return fileStatus(path).exists; }

// An empty file gives 0, so only -1 means failure.
std::int64_t fileSize(const char* path) {
  FileStatus status = fileStatus(path);
  return status.exists ? status.size : -1;
}

bool readWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  std::FILE* file = openFile(path.c_str(), "rb");
  if (file == nullptr) return false;
  char chunk[1 << 14];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must be
  // asked before the file is closed.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  return !failed;
}

bool writeWholeFile(const std::string& path, std::string_view bytes) {
  std::FILE* file = openFile(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that the file is closed even after a short write; it can also fail
  // itself when buffered bytes are written out.
  return std::fclose(file) == 0 && written;
}

std::string durableCopyName(const char* target) { return std::string(target) + ".partial"; }

namespace {

bool copyContent(std::FILE* in, std::FILE* out) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    if (got > 0 && std::fwrite(buffer.data(), 1, got, out) != got) return false;
    // A short read means the end of the file or an error.
    if (got < buffer.size()) return std::ferror(in) == 0;
  }
}

}  // namespace

bool copyFileDurably(const char* source, const char* target) {
  std::FILE* in = openFile(source, "rb");
  if (in == nullptr) return false;
  std::string temporary = durableCopyName(target);
  // createNewFile refuses a name already in use, so a leftover would block every later copy.
  deleteFile(temporary.c_str());  // left by a copy that was cut off
  std::FILE* out = createNewFile(temporary.c_str());
  bool ok = out != nullptr && copyContent(in, out) && flushFileToDisk(out);
  std::fclose(in);
  // The copy is closed before the rename, and a failed close prevents it.
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (ok) makeExecutable(temporary.c_str());
  ok = ok && replaceFileDurably(temporary.c_str(), target);
  // If `out` is null, this call created nothing to remove.
  if (!ok && out != nullptr) deleteFile(temporary.c_str());
  return ok;
}

}  // namespace platform
