// Writes packet archives (".gar"); archive/archive_reader.h describes the
// format and reads them back.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "builder/file_record.h"
#include "builder/release_request.h"

namespace builder {

// Writes the stored archive target + tag + "_" + name holding the files
// source + record name in list order. The directory offsets come from the
// records' sizes. Returns the size of the stored archive, or 0 with a
// "File Error: ..." message appended to `errors`: also when a file's length
// differs from its record (it changed during the build) and when the plain
// archive would reach 4 GiB, which its 32-bit offsets cannot address.
std::size_t writeArchive(const ReleaseRequest& request, const std::string& name,
                         const std::vector<FileRecord>& files, std::u16string& errors);

}  // namespace builder
