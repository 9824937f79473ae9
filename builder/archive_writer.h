// Writes packet archives (".gar") from the files of a release: the format's
// directory and envelope are formats/packet_archive.h's, which the readers
// share; here the members are read and compressed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/bzip2_writer.h"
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

// A member compressed alone as a stream of its own would be, its blocks kept
// for writeSplicedArchive; `kept` false when it could not be (unreadable).
struct KeptMember {
  bool kept = false;
  archive::Bzip2Blocks blocks;
  std::uint64_t fileLength = 0;  // the file's bytes when read (more than the blocks' when it grew)
};

// As writeArchive, with the same plain archive and the same refusals, but the
// stream is spliced: the directory compressed alone, then each member's kept
// blocks (members[i] for files[i]) in list order; a member without kept blocks
// is read and compressed here. A kept member whose plain length is not its
// record's size, or whose file was longer, has changed since
// (kBuildMemberChanged). `compressed` hears
// each member as its blocks join the stream.
std::size_t writeSplicedArchive(const ReleaseRequest& request, const std::string& name,
                                const std::vector<FileRecord>& files, const std::vector<KeptMember>& members,
                                Reports& errors, const CompressedSink& compressed = {});

}  // namespace builder
