// The watchdog's line protocol: fields separated by ";", with LF, "&", ";",
// "=" and backslash written as a backslash and their two-digit decimal code.
#pragma once
#include "wm3/array.h"
#include "wm3/string.h"

namespace Wm3 {

String escapeField(const String& field);

// Undoes escapeField. False when a backslash is not followed by one of the five
// codes; decoded then holds the field as far as it could be read.
bool decodeField(const char* text, int length, String& decoded);

// Splits at every ";" (n separators give n + 1 fields) and decodes each field.
// False when any field could not be decoded; all fields are appended anyway.
bool decodeFields(const char* text, int length, TArray<String>& fields);

// Every field escaped, joined with ";". No fields give the empty text.
String joinFields(const TArray<String>& fields);

// The reply to a request line: "<OK" or "<ERROR;", then ";" and the joined
// response if it is not empty, then LF.
String formatReply(bool succeeded, const String& joinedResponse);

}  // namespace Wm3
