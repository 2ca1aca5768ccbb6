// A FUSE file system of one directory, kept in memory, that ignores letter
// case in names as some file systems do: "FILE.TXT" finds "File.txt". Inode
// numbers are its own and stable, or with --one-inode all 1, as on file
// systems whose numbers tell nothing, or with --numbers-by-name the ones
// libfuse gives each name it is asked of (use_ino off, libfuse's default),
// so that two names of one file have two. A file may have hard links. It
// keeps no ACLs or other extended attributes. Run as:
// case_folding_fs [--one-inode | --numbers-by-name] -f -s MOUNTPOINT
#define FUSE_USE_VERSION 31

#include <fuse.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

struct File {
  std::string name;  // as it was created
  ino_t inode;
  mode_t mode;
  std::string bytes;
};

// By name folded to lower case; a file with hard links under each of its names.
std::map<std::string, std::shared_ptr<File>> files;
ino_t next_inode = 2;
bool one_inode = false;
bool numbers_by_name = false;

std::string Folded(const char* path) {
  std::string name = path[0] == '/' ? path + 1 : path;
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

File* Find(const char* path) {
  const auto found = files.find(Folded(path));
  return found == files.end() ? nullptr : found->second.get();
}

void* Init(fuse_conn_info* /*connection*/, fuse_config* config) {
  config->use_ino = numbers_by_name ? 0 : 1;
  // Every lookup comes here, so that each spelling of a name is folded.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return nullptr;
}

int GetAttributes(const char* path, struct stat* attributes, fuse_file_info* /*file*/) {
  *attributes = {};
  if (std::strcmp(path, "/") == 0) {
    attributes->st_ino = 1;
    attributes->st_mode = S_IFDIR | 0777;
    attributes->st_nlink = 2;
    return 0;
  }
  const File* file = Find(path);
  if (file == nullptr) return -ENOENT;
  attributes->st_ino = one_inode ? 1 : file->inode;
  attributes->st_mode = S_IFREG | file->mode;
  attributes->st_nlink = static_cast<nlink_t>(files.find(Folded(path))->second.use_count());
  attributes->st_size = static_cast<off_t>(file->bytes.size());
  return 0;
}

int ReadDirectory(const char* /*path*/, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*file*/,
                  fuse_readdir_flags /*flags*/) {
  fill(buffer, ".", nullptr, 0, FUSE_FILL_DIR_PLUS);
  fill(buffer, "..", nullptr, 0, FUSE_FILL_DIR_PLUS);
  for (const auto& [folded, file] : files) fill(buffer, file->name.c_str(), nullptr, 0, FUSE_FILL_DIR_PLUS);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* /*file*/) {
  if (Find(path) == nullptr)
    files[Folded(path)] = std::make_shared<File>(File{path + 1, next_inode++, mode & 07777, ""});
  return 0;
}

int Link(const char* from, const char* to) {
  const auto found = files.find(Folded(from));
  if (found == files.end()) return -ENOENT;
  if (Find(to) != nullptr) return -EEXIST;
  files[Folded(to)] = found->second;
  return 0;
}

int Open(const char* path, fuse_file_info* /*file*/) { return Find(path) == nullptr ? -ENOENT : 0; }

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* /*file*/) {
  const File* file = Find(path);
  if (file == nullptr) return -ENOENT;
  const auto start = static_cast<std::size_t>(offset);
  if (start >= file->bytes.size()) return 0;
  const std::size_t count = std::min(size, file->bytes.size() - start);
  std::copy_n(file->bytes.data() + start, count, buffer);
  return static_cast<int>(count);
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* /*file*/) {
  File* file = Find(path);
  if (file == nullptr) return -ENOENT;
  const auto start = static_cast<std::size_t>(offset);
  if (file->bytes.size() < start + size) file->bytes.resize(start + size);
  std::copy_n(buffer, size, file->bytes.data() + start);
  return static_cast<int>(size);
}

int Truncate(const char* path, off_t size, fuse_file_info* /*file*/) {
  File* file = Find(path);
  if (file == nullptr) return -ENOENT;
  file->bytes.resize(static_cast<std::size_t>(size));
  return 0;
}

int ChangeMode(const char* path, mode_t mode, fuse_file_info* /*file*/) {
  File* file = Find(path);
  if (file == nullptr) return -ENOENT;
  file->mode = mode & 07777;
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc > 1 && (std::strcmp(argv[1], "--one-inode") == 0 || std::strcmp(argv[1], "--numbers-by-name") == 0)) {
    one_inode = std::strcmp(argv[1], "--one-inode") == 0;
    numbers_by_name = !one_inode;
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  static const fuse_operations operations = {.getattr = GetAttributes,
                                             .link = Link,
                                             .chmod = ChangeMode,
                                             .truncate = Truncate,
                                             .open = Open,
                                             .read = Read,
                                             .write = Write,
                                             .readdir = ReadDirectory,
                                             .init = Init,
                                             .create = Create};
  return fuse_main(argc, argv, &operations, nullptr);
}
