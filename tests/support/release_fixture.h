// Publishes test releases on the loopback nginx: packet archives written with
// the archive writer, version files signed with the TEST key.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct GameFile {
  std::string name;     // relative path, "/" between directories
  std::string content;  // plain content
};

struct TestPacket {
  std::string archive;  // "patch.gar", "install_1.gar", ...
  std::vector<GameFile> files;
};

class ReleasePublisher {
 public:
  // Files go below www/<area>/ and www/qm24/versions/; URLs name the server
  // as 127.0.0.1:port.
  ReleasePublisher(std::string www, int port, std::string area);

  // The version file of `edition` (endowment "W") and its server path.
  std::string versionPath() const;
  // The name of an older version file of this release line.
  std::string olderVersionName(int number) const;

  // Publishes the newest version file (fileName empty) or an older one under
  // fileName. Archives are tagged "T<number>". The updater line names
  // updaterDigest and updaterUrl (the running updater's digest by default).
  // Line 4 is a bound record for forName, with `prev` the digest of the text
  // published under previousName by this publisher (none when it published
  // none) and `expires` when set; every packet line carries its archive's
  // SHA-256. Returns the plain version text.
  std::string publishVersion(int number, const std::string& previousName,
                             const std::vector<TestPacket>& packets,
                             const std::string& fileName = std::string());

  // Puts a file on the server under www/<area>/name; returns its URL.
  std::string publishFile(const std::string& name, const std::string& content);
  std::string url(const std::string& name) const;
  // Where a published file of this area lies.
  std::string filePath(const std::string& name) const { return www_ + "/" + area_ + "/" + name; }
  // The area's name, which is also the edition its version files are for.
  const std::string& area() const { return area_; }

  std::string updaterDigest;
  std::string updaterUrl;
  std::string forName;  // "<area>.W" unless changed
  std::string expires;  // none unless set

 private:
  std::map<std::string, std::string> published_;  // plain texts by file name
  std::string www_;
  int port_;
  std::string area_;
};

// A publisher on an area no other in this process uses: prefix, the time
// and a serial number. Its updater line names an updater of these bytes,
// published as updaterName.
ReleasePublisher freshReleaseArea(const std::string& www, int port, const std::string& prefix,
                                  const std::string& updaterBytes, const std::string& updaterName);

// A bound version text: line 4 of `text` (which must have five lines and an
// empty line 4) replaced by a record for forName with prev and expires, and
// its `text` digest filled in.
std::string boundVersionText(const std::string& text, const std::string& forName,
                             const std::string& prev = std::string(),
                             const std::string& expires = std::string());

// The installed form's packet digest of a list of files.
std::string packetDigestOf(const std::vector<GameFile>& files);

// Writes game files into the working directory in their installed form.
void installDirectly(const std::vector<GameFile>& files);

// The plain content of a game file in the working directory ("" if missing).
std::string readGameFile(const std::string& name);

}  // namespace testing_support
