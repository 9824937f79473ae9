// Installing a downloaded packet archive into the game directory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/sinks.h"

namespace engine {

// The form a member lies on disk in.
struct MemberForm {
  bool plain = false;       // installed as it is, not scrambled
  bool executable = false;  // given its executable bit (no effect on Windows)
};

// What the version file says a packet holds.
struct PacketContents {
  std::vector<std::string> files;  // member names, in order
  std::string digest;              // XOR of the SHA-256 digests of their installed forms, hex
  // SHA-256 of the stored archive as published, hex; empty when the version
  // file names none. With it, `size` is the archive's length in bytes.
  std::string archiveDigest = std::string();
  std::uint64_t size = 0;
  // How each member is installed beyond its name's rule, as the release's
  // signed record says; parallel to files, or empty for the name rule alone.
  std::vector<MemberForm> forms = std::vector<MemberForm>();
};

// The form of member `index` of a packet: plain when its name's rule
// (archive::keepsPlainForm) or the release says so; executable when the
// release says so.
MemberForm memberForm(const PacketContents& expected, std::size_t index);

// Installs the body of a downloaded packet whose file name (the text after the
// last "/" of its URL, and so its archive key) is `localName`: logs "paket "
// and the name, descrambles the body in place and unpacks it. When the
// version file names the archive's digest, the body must have exactly that
// digest and `expected.size` bytes before it is even descrambled; the plain
// size in its header is then taken as the publisher's. Nothing is
// written unless the members are exactly `expected.files` in that order, every
// member path stays inside the game directory, and the XOR of the members'
// installed-form SHA-256 digests equals `expected.digest`. Every game file is
// replaced whole. On failure the reason is appended to statusText, followed by
// "\nArchive: " and the name; an empty body sets statusText to
// "no data to save.\n" and the name. The body's bytes are undefined
// afterwards: its memory goes back to the system as it is unpacked.
bool installPacketBody(const EngineSinks& sinks, unsigned char* body, std::size_t size,
                       const std::string& localName, const PacketContents& expected,
                       std::u16string& statusText);

// A stored packet archive in a file: the body of its download as received.
struct ArchiveFile {
  std::string path;
  std::uint64_t size = 0;
  // SHA-256 of the file's bytes (hex) as the download computed them while it
  // wrote them; empty when not known, and then computed by reading the file.
  std::string sha256 = std::string();
};

// Called while a packet is installed with the number of stored archive bytes
// unpacked so far; on the installing thread, quick.
using InstallProgress = std::function<void(std::uint64_t archiveBytesDone)>;

// Installs the packet archive in `file`, with the log lines, checks and
// texts of installPacketBody. When the version file names the archive's
// digest, the file's size and digest (file.sha256, or read from the file)
// must match before a byte is descrambled; then the file is descrambled and
// decompressed piece by piece, the directory checked (names, paths, the free
// disk space for the largest member) before anything is written, and each
// member written in its installed form as its bytes arrive, through a
// temporary beside it, and placed when complete: the signed digest vouches
// for every byte, so a later failure (the packet digest included) leaves the
// members before it installed. The memory taken stays a few MiB whatever
// the packet's size. Without an archive digest the file is read whole and
// installed as installPacketBody does, every check before any write.
// `progress` gets the stored bytes read so far while it unpacks. The file is
// left where it is; the caller removes it. On the installing thread.
bool installPacketFile(const EngineSinks& sinks, const ArchiveFile& file, const std::string& localName,
                       const PacketContents& expected, std::u16string& statusText,
                       const InstallProgress& progress = InstallProgress());

// installPacketFile decompresses an archive of at least this many stored
// bytes on one worker per core, at most 3 (archive::decompressStreamedParallel),
// where there are two cores or more: settings::parallelUnpackMinBytes, which tests
// may change (not while an install runs).
extern std::uint64_t parallelUnpackMinBytes;

}  // namespace engine
