// The packet archive reader: a stored archive (formats/packet_archive.h, the
// format) decompressed whole into memory, its directory read and held to the
// layout rule, its members handed over in order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/packet_archive.h"

namespace formats {

// The largest plain size an archive header may ask for when nothing vouches
// for the archive: the header's 4 bytes come from whoever sent the body.
inline constexpr std::size_t kDefaultPlainArchiveSizeLimit = std::size_t(512) << 20;

// A plain size from an archive header above this many bytes is treated as an
// allocation that failed ("Decompression Error -3"), unless the reader is told
// that the archive's bytes are the publisher's own.
extern std::size_t plainArchiveSizeLimit;

// Whether the stored archive was matched against a digest the publisher
// signed: its header then names the publisher's plain size, which is taken
// without the limit above.
enum class ArchiveOrigin { Unverified, Verified };

// A decompressed archive: the plain bytes and the members found in them.
struct PlainArchive {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
  std::vector<ArchiveMember> members;
  unsigned char* data(const ArchiveMember& member) { return bytes.get() + member.offset; }
};

// Receives one member: its name and its plain data, which it may change in place.
using MemberWriter = std::function<bool(const std::string& name, unsigned char* data, std::size_t size)>;

// Decompresses a compressed archive (already descrambled) and reads its
// directory. The members must lie as the layout rule says (layOutMembers)
// in the plain bytes the stream gives. On failure appends kBadMagicBytes,
// decompressionErrorText of the bzip2 result code, or kBadArchiveHeader to
// errorText.
bool readArchive(const unsigned char* buffer, std::size_t length, std::u16string& errorText,
                 PlainArchive& archive, ArchiveOrigin origin = ArchiveOrigin::Unverified);

// As readArchive, and gives the memory of the stored archive back to the
// system as decompression passes it, so that the stored and the plain archive
// are never both held whole. Afterwards the buffer's bytes are undefined
// (whole pages of it may read as zeros); it stays allocated. For callers that
// drop the stored archive right after. The input goes to bzip2 in pieces of
// kInputPiece bytes and is given back in whole large pages once bzip2 has
// passed them.
inline constexpr std::size_t kInputPiece = std::size_t{1} << 20;
bool readArchiveReleasingInput(unsigned char* buffer, std::size_t length, std::u16string& errorText,
                               PlainArchive& archive, ArchiveOrigin origin = ArchiveOrigin::Unverified);

// Reads the directory of a plain archive whose bytes and size are set
// (ArchiveDirectoryReader): fills members under the layout rule. On failure
// resets the archive and appends kBadArchiveHeader to errorText.
bool readArchiveDirectory(PlainArchive& archive, std::u16string& errorText);

// readArchiveReleasingInput (the buffer's bytes are undefined afterwards),
// then every member to the writer in directory order. When the writer fails,
// appends the "fail file update" text, "\n" and the member name and stops;
// members written before stay written.
bool extractArchive(unsigned char* buffer, std::size_t length, std::u16string& errorText,
                    const MemberWriter& writer);

}  // namespace formats
