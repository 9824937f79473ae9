#include <windows.h>

#include "platform/resources.h"

namespace platform {

namespace {

constexpr std::size_t kBlockSize = 16;

// The module that holds this code: the program, or the library it was linked
// into when a host loads it.
HMODULE ownModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ownModule), &module);
  return module;
}

struct LanguageSearch {
  WORD wanted;
  bool found;
};

BOOL CALLBACK noteLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR parameter) {
  auto* search = reinterpret_cast<LanguageSearch*>(parameter);
  if (language == search->wanted) {
    search->found = true;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

void registerStringTables(const StringTableResource*, std::size_t) {}

bool loadStringTable(std::uint16_t languageId, unsigned block, std::vector<std::u16string>& strings) {
  if (block == 0 || block > 0xffff) return false;
  HMODULE module = ownModule();
  LPCWSTR name = MAKEINTRESOURCEW(block);
  // FindResourceEx falls back to other languages on its own; only a table in
  // exactly this language counts here.
  LanguageSearch search{languageId, false};
  EnumResourceLanguagesW(module, RT_STRING, name, noteLanguage, reinterpret_cast<LONG_PTR>(&search));
  if (!search.found) return false;
  HRSRC resource = FindResourceExW(module, RT_STRING, name, languageId);
  if (resource == nullptr) return false;
  HGLOBAL loaded = LoadResource(module, resource);
  const auto* data = loaded != nullptr ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
  if (data == nullptr) return false;
  const DWORD words = SizeofResource(module, resource) / sizeof(WORD);
  // A block is 16 counted strings: a length, then that many UTF-16 units.
  std::vector<std::u16string> result(kBlockSize);
  DWORD at = 0;
  for (std::size_t i = 0; i < kBlockSize && at < words; ++i) {
    const DWORD length = data[at++];
    if (length > words - at) break;
    result[i].assign(reinterpret_cast<const char16_t*>(data + at), length);
    at += length;
  }
  strings = std::move(result);
  return true;
}

}  // namespace platform
