/*
 * Builds small version texts for tests, with made-up hosts and sizes, and lists the addresses of
 * parsed packets.
 */
#include "support/version_text.h"

#include "formats/version_binding.h"

using namespace formats;

namespace testing_support {

std::string versionText(const std::string& updaterDigest, int updateNumber, const std::string& previous,
                        const std::vector<ListedPacket>& packets, const std::string& forName,
                        const std::string& prev) {
  // Five header lines; an empty previous still leaves its line in place, so the record stays the
  // fifth.
  std::string text = "MagicVersionFile\r\n" + updaterDigest + " host:80/u/updater.exe\r\n" +
                     std::to_string(updateNumber) + "\r\n" + previous + "\r\n" +
                     binding::makeRecordLine(forName, prev, std::string()) + "\r\n";
  for (const ListedPacket& packet : packets) {
    text += packet.digest + " host:80/p/" + packet.name + " 100\r\n";
    for (const std::string& file : packet.files) text += file + "\r\n";
    // An empty line closes each packet, even one without files.
    text += "\r\n";
  }
  // Binding comes last, when every packet line is in the text; a later edit would not be covered.
  binding::bindText(text);
  return text;
}

std::vector<std::string> urlsOf(const std::vector<PacketEntry>& packets) {
  std::vector<std::string> result;
  for (const PacketEntry& packet : packets) result.push_back(packet.url);
  return result;
}

}  // namespace testing_support
