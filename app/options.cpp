/*
 * Reads the option text of a run into an Options record by asking the parser for one option after
 * another. -hash ends the reading early, -check skips the options of an update, and otherwise
 * -execute, -release or -install decides which further options are read. A missing required option
 * goes through refuse, which notes the reason and makes readOptions return false.
 */
#include "app/options.h"

#include <utility>

#include "app/applog.h"

namespace app {

namespace {

// Notes why the options were refused; always false.
bool refuse(Options& options, const Wm3::CommandLine& parser, const char* what) {
  const char* reason = parser.lastError();
  options.failure = std::string(what) + ": " + (reason != nullptr ? reason : "missing");
  return false;
}

}  // namespace

bool readOptions(const char* text, Options& options) {
  options.failure.clear();
  if (text == nullptr) return false;
  logLine(text);
  options.parser = std::make_unique<Wm3::CommandLine>(text);
  Wm3::CommandLine& p = *options.parser;

  if (p.getFilename(options.programPath) == 0) return refuse(options, p, "program path");
  // -hash needs only the program path; language, edition and endowment are not asked for.
  if (p.hasFlag("hash") != 0) {
    options.hashMode = true;
    return true;
  }
  for (auto [name, value] : {std::pair{"language", &options.language}, std::pair{"edition", &options.edition},
                             std::pair{"endowment", &options.endowment}}) {
    if (p.getValue(name, *value) == 0) return refuse(options, p, (std::string("-") + name).c_str());
  }

  if (p.hasFlag("check") != 0) {
    options.fullUpdateMode = false;
  } else {
    // -execute comes first: when it is present, -release and -install are not looked at.
    if (p.getValue("execute", options.execute) == 0) {
      if (p.hasFlag("release") != 0) {
        options.releaseMode = true;
      } else if (p.hasFlag("install") != 0) {
        options.installMode = true;
      } else {
        return refuse(options, p, "-execute");
      }
    }
    // The caller may have cleared fullUpdateMode beforehand; the options of the mode are then left
    // unread.
    if (options.fullUpdateMode) {
      if (options.releaseMode) {
        std::string* values[] = {&options.old_version, &options.old_hashes, &options.new_version,
                                 &options.new_hashes,  &options.source,     &options.target,
                                 &options.tag,         &options.url};
        const char* names[] = {"old_version", "old_hashes", "new_version", "new_hashes",
                               "source",      "target",     "tag",         "url"};
        // Names and values pair by index, so both arrays must keep the same order.
        for (int i = 0; i < 8; ++i) {
          if (p.getValue(names[i], *values[i]) == 0)
            return refuse(options, p, (std::string("-") + names[i]).c_str());
        }
        // These results are ignored because the options may be absent.
        p.getValue("expires", options.expires);
        p.getValue("plain", options.plainPatterns);
        p.getValue("exec", options.execPatterns);
        normalizeDirectory(options.source);
        normalizeDirectory(options.target);
      } else if (options.installMode) {
        p.getValue("plain", options.plainPatterns);
        p.getValue("exec", options.execPatterns);
      } else {
        p.getValue("delete", options.deletePath);
      }
    }
  }

  options.testServer = p.hasFlag("test") != 0;
  options.localMode = p.getValue("local", options.local) != 0;
  options.noHash = p.hasFlag("nohash") != 0;
  p.getValue("updater", options.updaterName);
  for (const char* ignored : {"res", "logcategory", "initialmode"}) {
    std::string discarded;
    p.getValue(ignored, discarded);
  }
  return true;
}

void normalizeDirectory(std::string& value) {
  // "game" becomes "game\", "game/" stays, and an empty value becomes "\".
  if (value.empty() || (value.back() != '\\' && value.back() != '/')) value += '\\';
}

}  // namespace app
