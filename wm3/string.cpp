/*
 * Implements a string that owns a heap buffer of length_ + 1 characters, the last one 0, even when
 * it is empty. Every constructor goes through copyOf, so no two strings share a buffer, and the
 * length is stored rather than searched for.
 */
#include "wm3/string.h"

#include <cctype>
#include <cstring>

namespace Wm3 {

namespace {
char* copyOf(int length, const char* text) {
  char* buffer = new char[static_cast<unsigned>(length) + 1];
  if (length > 0) std::memcpy(buffer, text, static_cast<unsigned>(length));
  buffer[length] = 0;
  return buffer;
}
}  // namespace

String::String() : text_(copyOf(0, nullptr)) {}

// The length must be initialised before the text, since copyOf reads length_.
String::String(const char* text)
    : length_(text != nullptr ? static_cast<int>(std::strlen(text)) : 0), text_(copyOf(length_, text)) {}

String::String(int length, const char* text) {
  if (length < 0 || (length > 0 && text == nullptr)) length = 0;
  length_ = length;
  text_ = copyOf(length, text);
}

String::String(const String& other) : length_(other.length_), text_(copyOf(other.length_, other.text_)) {}

String& String::operator=(const String& other) {
  if (this != &other) {
    // Copied before the old buffer is released, so a failed allocation leaves the string
    // unchanged.
    char* buffer = copyOf(other.length_, other.text_);
    delete[] text_;
    text_ = buffer;
    length_ = other.length_;
  }
  return *this;
}

String::~String() { delete[] text_; }

String& String::operator+=(const String& other) {
  int length = length_ + other.length_;
  char* buffer = new char[static_cast<unsigned>(length) + 1];
  std::memcpy(buffer, text_, static_cast<unsigned>(length_));
  // The extra character is the terminator. The old buffer is freed only afterwards, so appending a
  // string to itself works: "ab" becomes "abab".
  std::memcpy(buffer + length_, other.text_, static_cast<unsigned>(other.length_) + 1);
  delete[] text_;
  text_ = buffer;
  length_ = length;
  return *this;
}

String String::operator+(const String& other) const {
  String result(*this);
  result += other;
  return result;
}

bool String::operator==(const String& other) const {
  return length_ == other.length_ && std::memcmp(text_, other.text_, static_cast<unsigned>(length_)) == 0;
}

String String::toLower() const {
  String result(*this);
  for (int i = 0; i < length_; ++i) {
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
    result.text_[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[i])));
  }
  return result;
}

}  // namespace Wm3
