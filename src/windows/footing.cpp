#include "footing.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <optional>
#include <vector>

#include "wide_text.h"

namespace {

// All of storage, as a name's own bytes are.
Footing Whole(const Storage& storage) {
  Footing place;
  place.storage = storage;
  place.whole = true;
  return place;
}

// A place nothing is known of, which may be anything.
Footing Unknown() {
  Footing place;
  place.unknown = Bound{};
  return place;
}

// FNV-1a's two 64-bit starting points and its prime.
constexpr std::uint64_t HashBasis = 0xcbf29ce484222325U;
constexpr std::uint64_t OtherHashBasis = 0x84222325cbf29ce4U;
constexpr std::uint64_t HashPrime = 0x100000001b3U;

// The file's volume and its number there, in one form whichever call tells
// it: the number's low 64 bits in file, as the older call gives them, and
// its high 64 bits, which only FileIdInfo has, in file_high.
std::optional<Storage> IdentityOf(HANDLE file) {
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
    Storage storage{.volume = id.VolumeSerialNumber};
    static_assert(sizeof id.FileId == sizeof storage.file + sizeof storage.file_high);
    std::memcpy(&storage.file, id.FileId.Identifier, sizeof storage.file);
    std::memcpy(&storage.file_high, id.FileId.Identifier + sizeof storage.file, sizeof storage.file_high);
    return storage;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file, &information)) return std::nullopt;
  return Storage{.volume = information.dwVolumeSerialNumber,
                 .file = (std::uint64_t{information.nFileIndexHigh} << 32U) | information.nFileIndexLow};
}

// Opens a file or a folder for its attributes only, so that opening it
// changes and waits for nothing.
HANDLE OpenForAttributes(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The full name the system holds for an open file, or empty.
std::wstring FinalName(HANDLE file) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), 0);
    if (length == 0) return {};
    if (length < name.size()) return name.substr(0, length);
    name.resize(length);
  }
}

// The name in capitals, as Windows compares names.
std::wstring Capitals(const std::wstring& name) {
  std::wstring capitals = name;
  if (capitals.empty()) return capitals;
  const auto length = static_cast<int>(capitals.size());
  // The same length: capitals of the invariant culture are one unit for one.
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(), length, capitals.data(), length, nullptr,
                      nullptr, 0) == 0) {
    return name;
  }
  return capitals;
}

// A file that a name stands for, where the file system's numbers tell
// nothing: the full name in capitals as a number, on no volume in particular.
Storage StorageOfName(const std::wstring& name) {
  std::uint64_t high = HashBasis;
  std::uint64_t low = OtherHashBasis;
  for (const wchar_t unit : Capitals(name)) {
    high = (high ^ static_cast<std::uint64_t>(unit)) * HashPrime;
    low = (low ^ static_cast<std::uint64_t>(unit) ^ (low >> 29U)) * HashPrime;
  }
  return Storage{.file_high = high, .file = low};
}

// A named pipe, by its name: an object of its own kind, apart from every
// file and from the objects behind standard output.
Storage PipeStorage(const std::wstring& pipe) {
  Storage storage = StorageOfName(pipe);
  storage.is_device = true;
  storage.volume = StorageOfName(L"\\\\.\\pipe\\").file;
  return storage;
}

// Whether the numbers a file system gives tell its files apart: not 0, on
// a volume that is known, and not the number of the folder the file is in,
// as on a file system that gives every file the same one.
bool TellsFilesApart(const Storage& file, const std::wstring& name) {
  if ((file.file == 0 && file.file_high == 0) || file.volume == 0) return false;
  const std::size_t separator = name.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return true;
  // With its separator: the folder of a file at a drive's root is the root
  // (F:\), where F: alone would open the volume itself.
  const NativeFile folder(OpenForAttributes(name.substr(0, separator + 1)));
  const std::optional<Storage> folder_identity = folder.valid() ? IdentityOf(folder.get()) : std::nullopt;
  return !folder_identity || !MayBeSameStorage(*folder_identity, file);
}

// How many names a file has; 0 where the system does not say.
DWORD LinkCount(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  return ::GetFileInformationByHandle(file, &information) ? information.nNumberOfLinks : 0;
}

// Stands for every file, of a volume whose numbers tell files nothing apart,
// that reports number: a handle that tells no name, but that number, may be
// any of them. Every such file's footing holds it, held for the file itself,
// so that two such files are still kept apart.
Storage AnyFileByNameNumbered(const Storage& number) {
  return Storage{.is_device = false, .volume = ~std::uint64_t{1}, .file_high = number.file_high, .file = number.file};
}

// The root of the volume a named file is on, as GetVolumePathNameW tells
// it; empty where it cannot.
std::wstring VolumeRootOf(const std::wstring& name) {
  if (name.empty()) return {};
  std::wstring root(name.size() + 1, L'\0');
  if (!::GetVolumePathNameW(name.c_str(), root.data(), static_cast<DWORD>(root.size()))) return {};
  root.resize(std::wcslen(root.c_str()));
  return root;
}

// The volume a named file is on, where the system gives no serial number
// (wine's drives of the host's file systems): its capacity, which every
// name of one file system shares (two mount points of it, a bind of a
// folder of it), as a number above any serial; 0 where it cannot be told.
// Its root's path is no identity: two mount points may show one file system.
std::uint64_t VolumeOfName(const std::wstring& name) {
  const std::wstring root = VolumeRootOf(name);
  ULARGE_INTEGER total{};
  if (root.empty() || !::GetDiskFreeSpaceExW(root.c_str(), nullptr, &total, nullptr) || total.QuadPart == 0) return 0;
  return (std::uint64_t{1} << 40U) | (total.QuadPart >> 12U);
}

// Where the numbers tell nothing and a file is known by its name: the root
// of its volume in capitals, as a number, so that two names below one root
// are two files and two below two roots may be one.
std::uint64_t RootOfName(const std::wstring& name) {
  std::uint64_t hash = HashBasis;
  for (const wchar_t unit : Capitals(VolumeRootOf(name))) hash = (hash ^ static_cast<std::uint64_t>(unit)) * HashPrime;
  return hash;
}

// Windows tells no more than which file a handle is: every name of it (a
// hard link, a link, a junction, a short name, a second drive letter, a
// difference of letter case) leads to the same identity. Where the numbers
// tell nothing, the file's full name stands for it; a file with other names
// (hard links) then meets every such file on its volume. A handle that
// tells neither a number nor a name (one wine makes for a descriptor
// inherited from a Linux shell) may be any of those files. Handles to no
// file on a disk (a pipe, the console) rest on nothing.
std::vector<Footing> FootingOf(HANDLE file) {
  if (::GetFileType(file) != FILE_TYPE_DISK) return {};
  std::optional<Storage> identity = IdentityOf(file);
  const std::wstring name = FinalName(file);
  // A serial of 0 says nothing: the volume's capacity tells two volumes apart.
  if (identity && identity->volume == 0) identity->volume = VolumeOfName(name);
  if (identity && TellsFilesApart(*identity, name)) return {Whole(*identity)};
  // Neither a volume nor a name to tell by: its number on any volume, and
  // any file of its number on a volume whose numbers tell nothing; without
  // even a number, anything.
  if (name.empty()) {
    if (!identity) return {Unknown()};
    return {Whole(*identity), Whole(AnyFileByNameNumbered(*identity))};
  }
  Storage by_name = StorageOfName(name);
  by_name.volume = RootOfName(name);
  if (!identity) return {Whole(by_name), Unknown()};
  Footing any_by_name = Whole(AnyFileByNameNumbered(*identity));
  any_by_name.holder = 0;
  std::vector<Footing> footing = {Whole(by_name), any_by_name};
  if (LinkCount(file) != 1) footing.push_back(Whole(AnyLinkedFileOn(identity ? identity->volume : 0)));
  return footing;
}

}  // namespace

std::vector<Footing> FootingOfName(const std::string& name) {
  const std::wstring path = FileName(name);
  if (path.empty()) return {};
  // A named pipe holds no file's bytes, and an open would use up an
  // instance of it that its server may have only one of: it is known by its
  // name, in any letter case, as the system finds it.
  if (const std::optional<std::wstring> pipe = PipeName(path)) return {Whole(PipeStorage(*pipe))};
  const NativeFile file(OpenForAttributes(path));
  return file.valid() ? FootingOf(file.get()) : std::vector<Footing>{};
}

// Making a file changes only its folder, which on Windows is never a file's
// bytes, so a file still to be made rests on nothing a source can be.
std::vector<Footing> FootingOfNewFile(const std::string& /*name*/) { return {}; }

namespace {

// The object behind standard output where no file on a disk stands for it (a
// pipe, the console), which standard error meets when it is that object too.
constexpr Storage StandardOutputObject{.is_device = true, .volume = 0, .file_high = ~std::uint64_t{0}, .file = 1};

// Whether two handles are one object, as the system tells (Windows 10 and
// later); false where it cannot.
bool SameObject(HANDLE one, HANDLE other) {
  using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
  const HMODULE system = ::GetModuleHandleW(L"kernelbase.dll");
  const FARPROC found = system != nullptr ? ::GetProcAddress(system, "CompareObjectHandles") : nullptr;
  if (found == nullptr) return false;
  // GetProcAddress gives every function as a FARPROC; void (*)() is the
  // type that any function pointer may pass through.
  const auto compare = reinterpret_cast<Compare>(reinterpret_cast<void (*)()>(found));
  return compare(one, other) != FALSE;
}

}  // namespace

std::vector<Footing> FootingOfStandardOutput() {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  std::vector<Footing> footing = FootingOfOpenFile(output);
  if (output != nullptr && output != INVALID_HANDLE_VALUE && ::GetFileType(output) != FILE_TYPE_DISK) {
    footing.push_back(Whole(StandardOutputObject));
  }
  return footing;
}

std::vector<Footing> FootingOfStandardError() {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  std::vector<Footing> footing = FootingOfOpenFile(error);
  if (error != nullptr && error != INVALID_HANDLE_VALUE && SameObject(error, ::GetStdHandle(STD_OUTPUT_HANDLE))) {
    footing.push_back(Whole(StandardOutputObject));
  }
  return footing;
}

std::vector<Footing> FootingOfOpenFile(NativeHandle file) {
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return {};
  return FootingOf(file);
}

// The Windows walk confines no unknown, so nothing asks for a file's path;
// and Windows has no loop devices, whose image a file could be.
void MarkImages(std::vector<Footing>& /*footing*/) {}
