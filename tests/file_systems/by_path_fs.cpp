// A FUSE file system that shows a folder's files, as libfuse's passthrough
// example and rclone's local mounts do: it holds nothing of the folder at
// rest, and names each file by its full path when asked, holding a file
// open only while a reader or writer has it open. With --suffix SUFFIX it
// shows each file of the folder whose name ends with SUFFIX without it, as
// a server that keeps its files under other names does.
// Run as: by_path_fs [--suffix SUFFIX] FOLDER -f -s MOUNTPOINT (FOLDER by
// its full name).
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string shown;  // the folder shown, by its full name
std::string suffix;

// The file path stands for: a folder as it is, any other file with the suffix.
std::string Backing(const char* path) {
  std::string name = shown + path;
  struct stat facts = {};
  if (std::strcmp(path, "/") == 0 || (::lstat(name.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode))) return name;
  return name + suffix;
}

int Failed() { return -errno; }

void* Start(fuse_conn_info* /*connection*/, fuse_config* config) {
  config->use_ino = 1;
  return nullptr;
}

int GetAttributes(const char* path, struct stat* facts, fuse_file_info* /*file*/) {
  return ::lstat(Backing(path).c_str(), facts) == 0 ? 0 : Failed();
}

int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*file*/,
               fuse_readdir_flags /*flags*/) {
  DIR* folder = ::opendir(Backing(path).c_str());
  if (!folder) return Failed();
  while (const dirent* entry = ::readdir(folder)) {
    std::string name = entry->d_name;
    if (!suffix.empty() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    fill(buffer, name.c_str(), nullptr, 0, FUSE_FILL_DIR_PLUS);
  }
  ::closedir(folder);
  return 0;
}

int Open(const char* path, fuse_file_info* file) {
  const int opened = ::open(Backing(path).c_str(), file->flags & ~O_CREAT);
  if (opened < 0) return Failed();
  file->fh = static_cast<uint64_t>(opened);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* file) {
  const int opened = ::open(Backing(path).c_str(), file->flags | O_CREAT, mode);
  if (opened < 0) return Failed();
  file->fh = static_cast<uint64_t>(opened);
  return 0;
}

int Read(const char* /*path*/, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  const ssize_t count = ::pread(static_cast<int>(file->fh), buffer, size, offset);
  return count >= 0 ? static_cast<int>(count) : Failed();
}

int Write(const char* /*path*/, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
  const ssize_t count = ::pwrite(static_cast<int>(file->fh), buffer, size, offset);
  return count >= 0 ? static_cast<int>(count) : Failed();
}

int Truncate(const char* path, off_t size, fuse_file_info* file) {
  const int result = file ? ::ftruncate(static_cast<int>(file->fh), size) : ::truncate(Backing(path).c_str(), size);
  return result == 0 ? 0 : Failed();
}

int Release(const char* /*path*/, fuse_file_info* file) {
  ::close(static_cast<int>(file->fh));
  return 0;
}

int Unlink(const char* path) { return ::unlink(Backing(path).c_str()) == 0 ? 0 : Failed(); }

int Access(const char* path, int mask) { return ::access(Backing(path).c_str(), mask) == 0 ? 0 : Failed(); }

int ChangeMode(const char* path, mode_t mode, fuse_file_info* /*file*/) {
  return ::chmod(Backing(path).c_str(), mode) == 0 ? 0 : Failed();
}

int ChangeOwner(const char* path, uid_t owner, gid_t group, fuse_file_info* /*file*/) {
  return ::lchown(Backing(path).c_str(), owner, group) == 0 ? 0 : Failed();
}

int SetTimes(const char* path, const timespec times[2], fuse_file_info* /*file*/) {
  return ::utimensat(AT_FDCWD, Backing(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : Failed();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc > 3 && std::strcmp(argv[1], "--suffix") == 0) {
    suffix = argv[2];
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
  }
  if (argc < 3 || argv[1][0] != '/') {
    std::fputs("usage: by_path_fs [--suffix SUFFIX] FOLDER -f -s MOUNTPOINT\n", stderr);
    return 2;
  }
  shown = argv[1];
  // The folder leaves the arguments libfuse reads; the server works from
  // the root folder, as a daemon does.
  argv[1] = argv[0];
  if (::chdir("/") != 0) return 1;
  const fuse_operations operations = {
      .getattr = GetAttributes,
      .unlink = Unlink,
      .chmod = ChangeMode,
      .chown = ChangeOwner,
      .truncate = Truncate,
      .open = Open,
      .read = Read,
      .write = Write,
      .release = Release,
      .readdir = ReadFolder,
      .init = Start,
      .access = Access,
      .create = Create,
      .utimens = SetTimes,
  };
  return fuse_main(argc - 1, argv + 1, &operations, nullptr);
}
