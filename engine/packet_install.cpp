#include "engine/packet_install.h"

#include "builder/archive.h"
#include "builder/scramble.h"
#include "crypto/digest.h"
#include "engine/game_files.h"
#include "shell/applog.h"
#include "shell/ui_texts.h"

namespace {

std::string lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The checks made before anything is written; the members are left in their
// installed form. False with the reason appended to statusText.
bool verifyPacket(builder::PlainArchive& archive, const PacketContents& expected,
                  std::u16string& statusText) {
  bool namesMatch = archive.members.size() == expected.files.size();
  for (std::size_t i = 0; namesMatch && i < archive.members.size(); ++i) {
    namesMatch = archive.members[i].name == expected.files[i];
  }
  if (!namesMatch) {
    statusText += u"Packet members differ from the version file";
    return false;
  }
  for (const builder::ArchiveMember& member : archive.members) {
    if (!isGamePathInside(member.name)) {
      statusText += shell::uiTexts[shell::TEXT_FAIL_FILE_UPDATE];
      statusText += u"\n";
      statusText += shell::widen(member.name.c_str());
      return false;
    }
  }
  crypto::DigestArea packetDigest{};
  for (const builder::ArchiveMember& member : archive.members) {
    unsigned char* data = archive.data(member);
    builder::toInstalledForm(member.name, data, member.size);
    const crypto::DigestArea fileDigest = crypto::sha256OfBuffer(data, member.size);
    for (std::size_t b = 0; b < packetDigest.size(); ++b) packetDigest[b] ^= fileDigest[b];
  }
  if (crypto::digestToHex(packetDigest.data()) != lowercase(expected.digest)) {
    statusText += u"Packet digest differs from the version file";
    return false;
  }
  return true;
}

}  // namespace

bool installPacketBody(unsigned char* body, std::size_t size, const std::string& localName,
                       const PacketContents& expected, std::u16string& statusText) {
  shell::logLine("paket " + localName);
  if (body == nullptr || size == 0) {
    statusText = u"no data to save.\n" + shell::widen(localName.c_str());
    return false;
  }
  builder::scrambleBuffer(localName, body, size);
  builder::PlainArchive archive;
  bool ok =
      builder::readArchive(body, size, statusText, archive) && verifyPacket(archive, expected, statusText);
  for (std::size_t i = 0; ok && i < archive.members.size(); ++i) {
    const builder::ArchiveMember& member = archive.members[i];
    shell::logLine("patch file: " + member.name);
    if (!storeFileExactly(member.name, archive.data(member), member.size)) {
      statusText += shell::uiTexts[shell::TEXT_FAIL_FILE_UPDATE];
      statusText += u"\n";
      statusText += shell::widen(member.name.c_str());
      ok = false;
    }
  }
  if (!ok) {
    statusText += u"\nArchive: ";
    statusText += shell::widen(localName.c_str());
  }
  return ok;
}
