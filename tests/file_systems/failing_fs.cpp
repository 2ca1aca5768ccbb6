// A FUSE file system of one file that fails to read past a point, as a
// damaged medium does. Run as: failing_fs -f -s MOUNTPOINT
#define FUSE_USE_VERSION 31
#include "failing_fs.h"

#include <fuse.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

const std::string FilePath = std::string("/") + FailingFileName;

int GetAttributes(const char* path, struct stat* attributes, fuse_file_info* /*file*/) {
  *attributes = {};
  if (std::string(path) == "/") {
    attributes->st_mode = S_IFDIR | 0755;
    attributes->st_nlink = 2;
    return 0;
  }
  if (path != FilePath) return -ENOENT;
  attributes->st_mode = S_IFREG | 0644;
  attributes->st_nlink = 1;
  attributes->st_size = FailingFileSize;
  return 0;
}

int Open(const char* path, fuse_file_info* file) {
  if (path != FilePath) return -ENOENT;
  // Every read comes here instead of being served from the page cache.
  file->direct_io = 1;
  return 0;
}

int Read(const char* /*path*/, char* buffer, size_t size, off_t offset, fuse_file_info* /*file*/) {
  if (offset >= FailingFileReadable) return -EIO;
  const auto count = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(size), FailingFileReadable - offset));
  for (size_t i = 0; i < count; ++i) buffer[i] = static_cast<char>((offset + static_cast<off_t>(i)) % 256);
  return static_cast<int>(count);
}

}  // namespace

int main(int argc, char* argv[]) {
  static const fuse_operations operations = {.getattr = GetAttributes, .open = Open, .read = Read};
  return fuse_main(argc, argv, &operations, nullptr);
}
