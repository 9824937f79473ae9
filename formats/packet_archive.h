// Packet archives (".gar"): the format, the one reader of its directory and
// the one writer of it and of its envelope, which the release builder, the
// archive reader (formats/archive_reader.h) and the engine's streamed install
// share.
//
// The envelope: a stored archive is the plain archive's size (32-bit
// little-endian), then the plain archive compressed as one bzip2 stream
// ("BZh..."), the whole scrambled (archive/scramble.h) with the archive's
// file name as key ("<tag>_<name>", the last component of its URL).
//
// The plain archive, integers 32-bit little-endian: per member its data
// offset (from the start of the plain archive), its name and a 0 byte; then
// the end entry, an offset of 0 and an empty name (4 zero bytes and a 0 byte);
// then the members' data.
//
// The layout every reader holds an archive to (layOutMembers): the members'
// data lie back to back in directory order from the end of the directory to
// the end of the plain archive. A member's size is the next member's offset
// (the end of the plain archive for the last) minus its own, so the first
// offset must be the directory's end and each one at or after the one before
// (an empty member shares its offset with the next), none beyond the end;
// without members the plain archive ends with its directory. That is the
// only layout the builder has ever written; any other would let two members
// share bytes, leave bytes that no member accounts for, or reach past the end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace formats {

// ---------------------------------------------------------------- envelope

// The plain size in front of the stream.
inline constexpr std::size_t kPlainSizeBytes = 4;

// What a reader appends to its status text when it refuses an archive: its
// envelope does not start like one, its stream does not decode (bzip2's
// result code after the text), or its directory breaks the format.
inline constexpr const char16_t* kBadMagicBytes = u"Bad Magic Bytes";
inline constexpr const char16_t* kDecompressionError = u"Decompression Error ";
inline constexpr const char16_t* kBadArchiveHeader = u"Bad Archive Header";

// kDecompressionError and the result code.
std::u16string decompressionErrorText(int bzip2Result);

// The plain size of a descrambled stored archive from its first `length`
// bytes; false when they do not start like one (fewer than 7 bytes, or no
// "BZh" after the size).
bool readEnvelope(const unsigned char* stored, std::size_t length, std::uint32_t& plainSize);

// Scrambles a whole stored archive in place with its key, the archive's file
// name; applied again it descrambles. (A reader that takes the archive in
// pieces applies archive::Scrambler with the same key.)
void scrambleArchive(const std::string& fileName, unsigned char* stored, std::size_t size);

// Completes a stored archive whose first kPlainSizeBytes were left for the
// plain size and whose stream follows: writes the size there and scrambles
// the whole with the file name.
void sealArchive(const std::string& fileName, std::uint32_t plainSize, unsigned char* stored,
                 std::size_t size);

// ---------------------------------------------------------------- directory

// Longest member name the builder writes into a directory, in bytes.
inline constexpr std::size_t kMaxMemberNameLength = 122;

struct ArchiveMember {
  std::string name;
  std::size_t offset = 0;  // into the plain archive
  std::size_t size = 0;
};

// The layout rule (above) for members read from a directory that ends at
// `directoryEnd`, in a plain archive of `plainSize` bytes: true when it
// holds, and every member's size is then set.
bool layOutMembers(std::vector<ArchiveMember>& members, std::uint64_t directoryEnd, std::uint64_t plainSize);

// Reads a directory from the first bytes of a plain archive, given whole or
// in pieces of any length (as a streamed decode hands them on). Used by one
// thread.
class ArchiveDirectoryReader {
 public:
  // Takes the next plain bytes and returns how many of them belong to the
  // directory: all of them until its end entry, then none. Nothing more is
  // taken once the directory is complete or refused.
  std::size_t take(const unsigned char* data, std::size_t size);

  // The end entry was read: the directory is whole.
  bool complete() const { return complete_; }
  // An entry with the end entry's offset 0 had a name: no archive's.
  bool refused() const { return refused_; }
  // Where the directory ends (the end entry included), once complete.
  std::size_t end() const { return position_; }
  // The members in directory order, their offsets as read and no sizes; the
  // reader keeps none of them afterwards.
  std::vector<ArchiveMember> takeMembers() { return std::move(members_); }

 private:
  std::vector<unsigned char> entry_;  // the entry being read: its offset and name so far
  std::vector<ArchiveMember> members_;
  std::size_t position_ = 0;  // directory bytes taken
  bool complete_ = false;
  bool refused_ = false;
};

// A member as the builder lays it out: its name and its plain size.
struct DirectoryEntry {
  std::string name;
  std::uint64_t size = 0;
};

// Why writeArchiveDirectory stopped.
enum class DirectoryFault {
  None,
  NameTooLong,  // a name longer than kMaxMemberNameLength
  TooLarge,     // an offset or the plain size past 32 bits
};

// Appends the directory of the entries to `out`, laid out by the rule above
// from their sizes. False at the first entry whose name is too long or that
// would end past 32 bits: `fault` says which and `at` is its index.
bool writeArchiveDirectory(const std::vector<DirectoryEntry>& entries, std::vector<unsigned char>& out,
                           DirectoryFault& fault, std::size_t& at);

}  // namespace formats
