#include "engine/packet_install.h"

#include "app/applog.h"  // widen
#include "app/status.h"
#include "archive/archive_reader.h"
#include "archive/scramble.h"
#include "crypto/digest.h"
#include "engine/game_files.h"
#include "platform/files.h"

namespace engine {

namespace {

using app::Status;

std::string lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The stored archive as downloaded against what the version file says of it.
bool verifyArchiveBody(const unsigned char* body, std::size_t size, const PacketContents& expected,
                       std::u16string& statusText) {
  if (static_cast<std::uint64_t>(size) != expected.size) {
    statusText += app::statusTextWide(Status::kEnginePacketSizeDiffers);
    return false;
  }
  if (crypto::digestToHex(crypto::sha256OfBuffer(body, size).data()) != lowercase(expected.archiveDigest)) {
    statusText += app::statusTextWide(Status::kEnginePacketArchiveDigestDiffers);
    return false;
  }
  return true;
}

// The checks made before anything is written; the members are left in their
// installed form, and those bytes are the ones hashed. False with the reason
// appended to statusText.
bool verifyPacket(archive::PlainArchive& archive, const PacketContents& expected,
                  std::u16string& statusText) {
  bool namesMatch = archive.members.size() == expected.files.size();
  for (std::size_t i = 0; namesMatch && i < archive.members.size(); ++i) {
    namesMatch = archive.members[i].name == expected.files[i];
  }
  if (!namesMatch) {
    statusText += app::statusTextWide(Status::kEnginePacketMembersDiffer);
    return false;
  }
  for (const archive::ArchiveMember& member : archive.members) {
    if (!isSafeGamePath(member.name)) {
      statusText += app::statusTextWide(Status::kEngineFileNotUpdated);
      statusText += u"\n";
      statusText += app::widen(member.name.c_str());
      return false;
    }
  }
  // Every member is in its installed form before the first one is hashed, so
  // nothing changes the hashed bytes before they are written.
  for (std::size_t i = 0; i < archive.members.size(); ++i) {
    const archive::ArchiveMember& member = archive.members[i];
    if (!memberForm(expected, i).plain)
      archive::scrambleBuffer(member.name, archive.data(member), member.size);
  }
  crypto::DigestArea packetDigest{};
  for (const archive::ArchiveMember& member : archive.members) {
    const crypto::DigestArea fileDigest = crypto::sha256OfBuffer(archive.data(member), member.size);
    for (std::size_t b = 0; b < packetDigest.size(); ++b) packetDigest[b] ^= fileDigest[b];
  }
  if (crypto::digestToHex(packetDigest.data()) != lowercase(expected.digest)) {
    statusText += app::statusTextWide(Status::kEnginePacketDigestDiffers);
    return false;
  }
  return true;
}

}  // namespace

MemberForm memberForm(const PacketContents& expected, std::size_t index) {
  MemberForm form = index < expected.forms.size() ? expected.forms[index] : MemberForm{};
  if (index < expected.files.size() && archive::keepsPlainForm(expected.files[index])) form.plain = true;
  return form;
}

bool installPacketBody(const EngineSinks& sinks, unsigned char* body, std::size_t size,
                       const std::string& localName, const PacketContents& expected,
                       std::u16string& statusText) {
  sinks.logLine(app::statusLogLine(Status::kEnginePacket, {localName}));
  if (body == nullptr || size == 0) {
    statusText = app::statusTextWide(Status::kEngineNoDataToSave) + app::widen(localName.c_str());
    return false;
  }
  const bool vouched = !expected.archiveDigest.empty();
  archive::PlainArchive archive;
  bool ok = !vouched || verifyArchiveBody(body, size, expected, statusText);
  if (ok) {
    archive::scrambleBuffer(localName, body, size);
    // The body is not needed after this: it goes back to the system as it is
    // unpacked.
    ok = archive::readArchiveReleasingInput(
             body, size, statusText, archive,
             vouched ? archive::ArchiveOrigin::Verified : archive::ArchiveOrigin::Unverified) &&
         verifyPacket(archive, expected, statusText);
  }
  std::string linkedDirectory;
  for (std::size_t i = 0; ok && i < archive.members.size(); ++i) {
    const archive::ArchiveMember& member = archive.members[i];
    sinks.logLine(app::statusLogLine(Status::kEnginePatchFile, {member.name}));
    if (!storeFileExactly(sinks, member.name, archive.data(member), member.size, &linkedDirectory,
                          memberForm(expected, i).executable)) {
      statusText += app::statusTextWide(Status::kEngineFileNotUpdated);
      statusText += u"\n";
      statusText += app::widen(member.name.c_str());
      ok = false;
    }
  }
  if (!ok) {
    statusText += app::statusTextWide(Status::kEngineArchiveNamed);
    statusText += app::widen(localName.c_str());
  }
  if (!linkedDirectory.empty()) {
    // Nothing is written through a link; the player removes it (or puts the
    // real directory in its place) and the next run goes on.
    statusText += app::statusTextWide(Status::kEngineLinkedDirectory);
    statusText += app::widen(linkedDirectory.c_str());
  }
  return ok;
}

bool installPacketFile(const EngineSinks& sinks, const ArchiveFile& file, const std::string& localName,
                       const PacketContents& expected, std::u16string& statusText,
                       const InstallProgress& progress) {
  std::string bytes;
  if (!platform::readWholeFile(file.path, bytes)) bytes.clear();
  const bool ok = installPacketBody(sinks, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                                    localName, expected, statusText);
  if (progress) progress(bytes.size());
  return ok;
}

}  // namespace engine
