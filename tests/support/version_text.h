// Version texts (the plain form of a version file) for the tests of the
// update decision, and the packets a decision lists.
#pragma once
#include <string>
#include <vector>

#include "formats/version_file.h"

namespace testing_support {

// Lines 0 to 4 of a version text: the magic, an updater line, update number
// 3, a previous file and an empty record line; the packets follow.
inline const std::string kHead =
    "MagicVersionFile\r\n"
    "0123abcd host:80/files/updater.exe\r\n"
    "3\r\n"
    "version.2.txt.bin\r\n"
    "\r\n";

// A packet as a version file lists it: its archive's name on host:80/p/
// (with 100 as its size), the packet digest and its files.
struct ListedPacket {
  std::string name;
  std::string digest;
  std::vector<std::string> files;
};

// A version text as the release builder writes it; the updater line names
// updaterDigest and host:80/u/updater.exe, line 4 is a bound record for
// forName naming prev (none when empty) as the previous file's digest.
std::string versionText(const std::string& updaterDigest, int updateNumber, const std::string& previous,
                        const std::vector<ListedPacket>& packets, const std::string& forName = "E.W",
                        const std::string& prev = std::string());

// The URLs of the packets, in their order.
std::vector<std::string> urlsOf(const std::vector<formats::PacketEntry>& packets);

}  // namespace testing_support
