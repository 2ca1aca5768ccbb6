#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where a file was found: its mount, as the system names it, where it tells.
struct MountKey {
  std::optional<std::uint64_t> unique_id;  // statmount's
  std::optional<std::uint64_t> table_id;   // the mount table's
  dev_t device = 0;                        // the file's, where no ID is told
};

// What the walk needs to know of one mount.
struct MountFacts {
  std::string type;
  std::string source;  // as the mount was given it: a device, an image, a word
  std::string root;    // the folder of the file system that the mount shows
  std::string point;   // where it is mounted, from the process's root
  std::string options;
};

// The mount that key names: asked of the kernel by its ID where it can
// answer, else found in the mount table, read once a run. Nothing where
// neither can say.
std::optional<MountFacts> MountOf(const MountKey& key);

// The line of table, a mount table as /proc/self/mountinfo gives it, for
// the mount key names: by its table ID where it has one, else the first on
// its device. Each line is
// "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS".
std::optional<MountFacts> MountInTable(std::string_view table, const MountKey& key);

// The names that a file system's option key gives, in their order
// ("logdev" of xfs, the layers of an overlay's "lowerdir", which a colon
// separates), with the table's escapes undone.
std::vector<std::string> OptionValues(const std::string& options, const std::string& key);

// The table's text undone: three octal digits after a backslash are that
// byte; any other backslash is itself.
std::string Unescaped(const std::string& field);
