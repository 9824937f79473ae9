/*
 * Unpacks one stored archive and passes its members to the caller's write function.
 * runInstallBuilder parses the two pattern lists, readStoredArchive loads and descrambles the
 * file, and formats::extractArchive feeds the members through a small adapter. Problems are
 * appended as text to `errors`.
 */
#include <cstdio>
#include <memory>

#include "archive/install_form.h"
#include "builder/publisher_modes.h"
#include "builder/reports.h"
#include "formats/archive_reader.h"
#include "formats/packet_archive.h"
#include "platform/files.h"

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
  formats::scrambleArchive(path, buffer.get(), size);
  return true;
}

}  // namespace

void runInstallBuilder(const std::string& archivePath, const GameFileWriter& write, std::u16string& errors,
                       const std::string& plainPatterns, const std::string& execPatterns) {
  archive::InstallPatterns patterns;
  Reports unfit;
  // Both lists are parsed before the result is tested, so one run can report both; the archive is
  // not opened unless both are fit.
  if (!archive::readPatternList(plainPatterns, patterns.plain))
    add(unfit, app::Status::kBuildPatternsUnfit, {"-plain", plainPatterns});
  if (!archive::readPatternList(execPatterns, patterns.executable))
    add(unfit, app::Status::kBuildPatternsUnfit, {"-exec", execPatterns});
  if (!unfit.empty()) {
    errors += reportsText(unfit);
    return;
  }
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t size = 0;
  // The extractor's callback has no parameter for the patterns, so this adapter captures them and
  // passes them on with each member.
  const auto member = [&write, &patterns](const std::string& path, unsigned char* data, std::size_t length) {
    return write(path, data, length, patterns);
  };
  if (readStoredArchive(archivePath, buffer, size) &&
      formats::extractArchive(buffer.get(), size, errors, member)) {
    return;
  }
  // Reached when loading or extracting fails; this report follows whatever extraction has already
  // put into `errors`.
  errors += reportsText({report(app::Status::kBuildInstallArchive, {archivePath})});
}

}  // namespace builder
