#include "footing.h"

#include <windows.h>

#include <cstring>
#include <optional>

#include "wide_text.h"

namespace {

// The file's volume and its number there: FileIdInfo's 128 bits where the
// file system has them, else the 64 of the older call.
std::optional<Storage> IdentityOf(HANDLE file) {
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
    Storage storage{.volume = id.VolumeSerialNumber};
    static_assert(sizeof id.FileId == sizeof storage.file_high + sizeof storage.file);
    std::memcpy(&storage.file_high, id.FileId.Identifier, sizeof storage.file_high);
    std::memcpy(&storage.file, id.FileId.Identifier + sizeof storage.file_high, sizeof storage.file);
    return storage;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file, &information)) return std::nullopt;
  return Storage{.volume = information.dwVolumeSerialNumber,
                 .file = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

// Windows tells no more than which file a handle is: every name of it (a
// hard link, a link, a junction, a short name, a second drive letter, a
// difference of letter case) leads to the same identity.
std::vector<Footing> FootingOf(HANDLE file) {
  const std::optional<Storage> identity = IdentityOf(file);
  if (!identity) return {};
  return {Footing{*identity, true}};
}

}  // namespace

std::vector<Footing> FootingOfName(const std::string& name) {
  const std::wstring path = FileName(name);
  if (path.empty()) return {};
  // Only its attributes are asked for, so opening it changes and waits for nothing.
  const UniqueHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.valid() ? FootingOf(file.get()) : std::vector<Footing>{};
}

std::vector<Footing> FootingOfNewFile(const std::string& name) {
  const std::wstring path = FileName(name);
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {};
  return FootingOfName(Utf8(path.substr(0, separator)));
}

std::vector<Footing> FootingOfStandardOutput() { return FootingOfOpenFile(::GetStdHandle(STD_OUTPUT_HANDLE)); }

std::vector<Footing> FootingOfStandardError() { return FootingOfOpenFile(::GetStdHandle(STD_ERROR_HANDLE)); }

std::vector<Footing> FootingOfOpenFile(NativeHandle file) {
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return {};
  return FootingOf(file);
}
