// Wm3::String: an owned, exactly sized, always 0-terminated byte string.
#pragma once

namespace Wm3 {

class String {
 public:
  String();
  String(const char* text);  // NOLINT(google-explicit-constructor): none gives ""
  String(int length, const char* text);
  String(const String& other);
  String& operator=(const String& other);
  ~String();

  String& operator+=(const String& other);
  String operator+(const String& other) const;
  bool operator==(const String& other) const;
  bool operator!=(const String& other) const { return !(*this == other); }

  // Copy with every byte lower-cased by the C library (ASCII letters only).
  String toLower() const;

  int getLength() const { return length_; }
  const char* getText() const { return text_; }
  operator const char*() const { return text_; }  // NOLINT(google-explicit-constructor)

 private:
  // The length comes first: the hash tables bucket a String key by it.
  int length_ = 0;
  char* text_ = nullptr;
};

}  // namespace Wm3
