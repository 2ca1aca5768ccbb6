#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "test_files.h"

// How the server takes requests: one at a time, or each on a thread of its
// own, so that an interrupt is heard while another request waits; or as its
// own arguments say, for a server that takes neither libfuse's -f nor -s
// (ntfs-3g, kept in the foreground by -o no_detach).
enum class Serving { OneAtATime, ManyAtOnce, AsItsArgumentsSay };

// A FUSE file system, served by its program and mounted on a directory in
// dir for as long as this lives.
class FuseMount {
 public:
  // arguments come before the mount point: what the program serves. The
  // server starts in working_folder, by default the test's own.
  FuseMount(const std::string& program, const ScratchFolder& dir, const std::vector<std::string>& arguments = {},
            Serving serving = Serving::OneAtATime, const std::string& working_folder = "");
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  // The mounted file system's folder.
  const std::string& mount_point() const { return mount_point_; }
  // The path of name on the mounted file system.
  std::string operator/(const std::string& name) const { return mount_point_ + "/" + name; }
  // Empty when mounted, otherwise why not.
  const std::string& why_not() const { return why_not_; }
  // The server's process.
  pid_t server() const { return server_; }

 private:
  std::string mount_point_;
  std::string log_;
  pid_t server_ = 0;
  std::string why_not_;
};
