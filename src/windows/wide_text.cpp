#include "wide_text.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "wtf8.h"

std::wstring Wide(std::string_view text) {
  const std::optional<std::u16string> units = Utf16OfWtf8(text);
  return units ? std::wstring(units->begin(), units->end()) : std::wstring();
}

std::string Utf8(std::wstring_view text) { return Wtf8OfUtf16(std::u16string(text.begin(), text.end())); }

std::wstring FileName(const std::string& name) {
  std::wstring wide = Wide(name);
  if (wide.empty()) return wide;
  // The console's own names are devices, which the prefix would make files
  // of that name; the other device names (CON, NUL, COM1) come back from
  // GetFullPathNameW as \\.\ names already.
  for (const wchar_t* console : {L"CONIN$", L"CONOUT$"}) {
    if (::CompareStringOrdinal(wide.c_str(), -1, console, -1, TRUE) == CSTR_EQUAL) return wide;
  }
  // An NT name (\??\C:\x), which the file functions take as it is and
  // GetFullPathNameW would make a path below the working folder of: the same
  // name as the prefix \\?\ gives it.
  if (wide.starts_with(L"\\??\\")) return L"\\\\?\\" + wide.substr(4);
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::vector<wchar_t> full(size);
  const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return wide;
  std::wstring absolute(full.data(), length);
  // Device names (\\.\) and names that have the prefix already stay as they are.
  if (absolute.starts_with(L"\\\\?\\") || absolute.starts_with(L"\\\\.\\")) return absolute;
  if (absolute.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
}

std::optional<std::wstring> PipeName(const std::wstring& path) {
  for (const std::wstring_view pipes : {L"\\\\.\\pipe\\", L"\\\\?\\pipe\\"}) {
    if (path.size() > pipes.size() && ::CompareStringOrdinal(path.c_str(), static_cast<int>(pipes.size()), pipes.data(),
                                                             static_cast<int>(pipes.size()), TRUE) == CSTR_EQUAL) {
      return path.substr(pipes.size());
    }
  }
  return std::nullopt;
}
