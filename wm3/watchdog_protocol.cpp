/*
 * Converts between field lists and single protocol lines. Escaping leaves no raw ";" or LF inside
 * a field, so decodeFields can split first and decode each piece afterwards, and a line can be
 * found by its LF alone.
 */
#include "wm3/watchdog_protocol.h"

#include <string>

namespace Wm3 {

namespace {
String toString(const std::string& text) { return String(static_cast<int>(text.size()), text.data()); }

bool isEscapedCode(int code) { return code == 10 || code == 38 || code == 59 || code == 61 || code == 92; }
}  // namespace

String escapeField(const String& field) {
  std::string out;
  const char* text = field.getText();
  for (int i = 0; i < field.getLength(); ++i) {
    char c = text[i];
    switch (c) {
      case '\n':
        out += "\\10";
        break;
      case '&':
        out += "\\38";
        break;
      case ';':
        out += "\\59";
        break;
      case '=':
        out += "\\61";
        break;
      case '\\':
        out += "\\92";
        break;
      default:
        out += c;
    }
  }
  return toString(out);
}

bool decodeField(const char* text, int length, String& decoded) {
  std::string out;
  bool ok = true;
  for (int i = 0; i < length; ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the field. In "a\59b" the backslash at 1 reads 59, which is ";";
    // i moves on by 2 and the loop's step reaches "b". Without two digits the code is -1, which is
    // not in the set.
    bool digits = i + 2 < length && text[i + 1] >= '0' && text[i + 1] <= '9' && text[i + 2] >= '0' &&
                  text[i + 2] <= '9';
    int code = digits ? (text[i + 1] - '0') * 10 + (text[i + 2] - '0') : -1;
    if (!isEscapedCode(code)) {
      ok = false;
      break;
    }
    out += static_cast<char>(code);
    i += 2;
  }
  decoded = toString(out);
  return ok;
}

bool decodeFields(const char* text, int length, TArray<String>& fields) {
  bool ok = true;
  int start = 0;
  // Runs one past the end so that the last field is closed too; empty text gives one empty field.
  for (int i = 0; i <= length; ++i) {
    if (i == length || text[i] == ';') {
      String field;
      if (!decodeField(text + start, i - start, field)) ok = false;
      fields.append(field);
      start = i + 1;
    }
  }
  return ok;
}

String joinFields(const TArray<String>& fields) {
  String joined;
  for (int i = 0; i < fields.getQuantity(); ++i) {
    if (i > 0) joined += String(";");
    joined += escapeField(fields[i]);
  }
  return joined;
}

String formatReply(bool succeeded, const String& joinedResponse) {
  // With a reason, the error form has two separators: "<ERROR;;too many processes".
  String reply(succeeded ? "<OK" : "<ERROR;");
  if (joinedResponse.getLength() > 0) reply += String(";") + joinedResponse;
  return reply + String("\n");
}

}  // namespace Wm3
