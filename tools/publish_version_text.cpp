// updater-publish: version texts: decrypting, their lines and packets,
// binding and the walk back an updater makes.
#include "tools/publish_internal.h"

namespace tools {

// ---------------------------------------------------------------- version files
// The plain text of a signed version file, decrypted with the public key text
// the way the updater does it; the text ends at its first 0 byte.
std::string decryptVersionFile(const std::string& encrypted, const std::string& publicKeyText) {
  crypto::PublicKey key;
  key.text = publicKeyText;
  std::u16string status;
  auto plain = crypto::decryptSignedData(
      encrypted.size(), reinterpret_cast<const std::uint8_t*>(encrypted.data()), key, status);
  return plain == nullptr ? std::string() : std::string(plain.get());
}

// Server path of the newest version file for an edition and endowment.
bool versionPath(const std::string& format, const std::string& edition, const std::string& endowment,
                 std::string& path, app::Report& failure) {
  return Installation{edition, endowment}.versionPath(format, path) ||
         fail(failure, Status::kPublishVersionPathFormat);
}

// Every line of a version text without its line end, and that line end
// ("\r\n", "\n" or none); `header` marks the header line of a packet block
// (from line 5 on, the first line after an empty one). False from `each`
// stops the walk and is returned.
bool forEachLine(
    const std::string& text,
    const std::function<bool(const std::string& line, const std::string& ending, bool header)>& each) {
  bool open = false;
  std::size_t at = 0;
  for (int index = 0; at < text.size(); ++index) {
    const std::size_t feed = text.find('\n', at);
    const std::size_t next = feed == std::string::npos ? text.size() : feed + 1;
    std::string line = text.substr(at, next - at);
    std::string ending;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      ending.insert(ending.begin(), line.back());
      line.pop_back();
    }
    const bool header = index >= 5 && !line.empty() && !open;
    if (index >= 5) open = !line.empty();
    if (!each(line, ending, header)) return false;
    at = next;
  }
  return true;
}

// The packets of a version text as the updater reads them.
std::vector<PacketLine> packetsOf(const std::string& versionText) {
  std::vector<PacketEntry> entries;
  readVersionText(versionText.c_str(), entries);
  std::vector<PacketLine> packets;
  for (const PacketEntry& entry : entries) {
    packets.push_back({entry.url.substr(entry.url.rfind('/') + 1), static_cast<long long>(entry.size)});
  }
  return packets;
}

// Where line `index` of a version text lies (binding::findVersionLine's
// line rules). False when the text has fewer lines.
bool findLine(const std::string& text, int index, std::size_t& offset, std::size_t& length) {
  std::string_view line;
  if (!binding::findVersionLine(text, index, offset, line)) return false;
  length = line.size();
  return true;
}

std::string lineOf(const std::string& text, int index) {
  std::size_t offset = 0, length = 0;
  return findLine(text, index, offset, length) ? text.substr(offset, length) : std::string();
}

bool replaceLine(std::string& text, int index, const std::string& content, app::Report& failure) {
  std::size_t offset = 0, length = 0;
  if (!findLine(text, index, offset, length)) {
    return fail(failure, Status::kPublishNoSuchLine, {std::to_string(index)});
  }
  text.replace(offset, length, content);
  return true;
}

// The value of the field "<key>=..." of a record line; empty when it has none.
std::string fieldOf(const std::string& line, const std::string& key) {
  for (std::string_view field : blankSeparatedTokens(line)) {
    if (field.substr(0, key.size() + 1) == key + "=") return std::string(field.substr(key.size() + 1));
  }
  return std::string();
}

// The text with line 4 made the binding record for `forName` (with `prev`
// and `expires` when not empty) and bound to the whole text.
bool bindTextFor(std::string& text, const std::string& forName, const std::string& prev,
                 const std::string& expires, app::Report& failure, const archive::InstallPatterns& patterns) {
  if (!replaceLine(text, 4, binding::makeRecordLine(forName, prev, expires, patterns), failure)) return false;
  return binding::bindText(text) || fail(failure, Status::kPublishCannotBind);
}

// Whether --updater-digest and --updater-url make an updater line: 64
// lowercase hex digits and HOST[:PORT]/PATH.
bool updaterLineFits(const std::string& digest, const std::string& url) {
  return digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos &&
         url.find('/') != std::string::npos && url.find_first_of(" \r\n") == std::string::npos;
}

// Whether a text is bound for `forName`: a valid record that names it and
// whose digest is the text's.
bool isBoundFor(const std::string& text, const std::string& forName) {
  binding::Record record;
  return binding::readRecord(lineOf(text, 4), record) == binding::RecordRead::Valid &&
         record.forName == forName && binding::boundDigest(text) == record.text;
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Walks a chain (release 0 first) back from its newest file the way an
// updater running as `forName` accepts version files
// (binding::checkVersionText); stops on the first file it would refuse.
bool expectAccepted(const std::vector<std::string>& chain, const std::string& forName,
                    const std::string& what, app::Report& failure) {
  binding::Expectation expectation;
  expectation.forName = forName;
  expectation.now = nowSeconds();
  for (std::size_t n = chain.size(); n-- > 0;) {
    binding::Record record;
    bool bound = false;
    const std::u16string why = binding::checkVersionText(chain[n], expectation, record, bound);
    if (!why.empty()) {
      std::string reason;
      for (char16_t c : why) reason += c < 0x80 ? char(c) : '?';
      return fail(failure, Status::kPublishChainRefused, {what, forName, std::to_string(n), reason});
    }
    expectation.newest = false;
    expectation.prev = record.prev;
  }
  return true;
}

}  // namespace tools
