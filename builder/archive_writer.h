// Writes packet archives (".gar"); archive/archive_reader.h describes the
// format and reads them back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "builder/file_record.h"
#include "builder/release_request.h"
#include "builder/reports.h"

namespace builder {

// Writes the stored archive target + tag + "_" + name holding the files
// source + record name in list order. The directory offsets come from the
// records' sizes. Returns the size of the stored archive, or 0 with a
// report appended to `errors`: also when a file's length
// differs from its record (it changed during the build) and when the plain
// archive would reach 4 GiB, which its 32-bit offsets cannot address.
//
// `compressed`, when given, is told as the compressor takes the members in:
// how many of them it has taken whole and how many of their bytes, on the
// caller's thread; the last call (for an archive that is written) gives all
// of them.
using CompressedSink = std::function<void(std::size_t files, std::uint64_t bytes)>;
std::size_t writeArchive(const ReleaseRequest& request, const std::string& name,
                         const std::vector<FileRecord>& files, Reports& errors,
                         const CompressedSink& compressed = {});

}  // namespace builder
