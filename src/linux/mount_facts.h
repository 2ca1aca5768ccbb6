#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the walk needs to know of one mount.
struct MountFacts {
  std::string type;
  std::string source;  // as the mount was given it: a device, an image, a word, or nothing
  std::string root;    // the folder of the file system that the mount shows
  std::string point;   // where it is mounted, from the process's root
  std::string options;
};

// Where the mount table has a file's mount: by its ID; where the system gave
// no ID, by the file's full name, as the mount whose point holds it (of
// the file's device where one does, as an overlay's file may report a
// device of its layer's); else the first line on the file's device.
struct TableKey {
  std::optional<std::uint64_t> id;
  dev_t device = 0;
  std::optional<std::string> full_name;
};

// The line of table, a mount table as /proc/self/mountinfo gives it, for
// key. Each line is "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] -
// TYPE SOURCE OPTIONS", one blank between fields, so that an empty source
// is an empty field; names in it are escaped (see Unescaped). Of mounts on
// one point, the last is the one seen there.
std::optional<MountFacts> MountInTable(std::string_view table, const TableKey& key);

// What statmount(2) asks for, and what its reply tells.
inline constexpr std::uint64_t StatmountWanted = 0x08 | 0x10 | 0x20 | 0x80 | 0x200 | 0x1000;
// What it asks for to learn the file system's magic number alone, and the
// size of the reply's fixed part, which holds it.
inline constexpr std::uint64_t StatmountSuperBlock = 0x01;
inline constexpr std::size_t StatmountFixedSize = 512;

// The mount that reply, statmount's answer to StatmountWanted, describes:
// its strings are read within the reply's size only, and are not escaped.
// Nothing where the reply lacks the type or the point, or a string runs
// past its end, or the source is left out by a kernel that may not know it
// (one that knows it leaves it out only where it is empty).
std::optional<MountFacts> MountInReply(std::span<const std::byte> reply);

// The file system's magic number in reply, statmount's answer to
// StatmountSuperBlock; none where the reply does not tell it.
std::optional<std::uint64_t> MagicInReply(std::span<const std::byte> reply);

// The names that a file system's option key gives, in their order, such as
// xfs's "logdev", with the table's escapes undone.
std::vector<std::string> OptionValues(const std::string& options, const std::string& key);

// An overlay's layers as its options name them, in the order a name is
// looked up: the upper one, the lower ones from the top, and the layers
// that hold only data, which only a redirect of a lower file reaches.
struct OverlayLayers {
  std::optional<std::string> upper;
  std::vector<std::string> lower;
  std::vector<std::string> data;
};

// The layers of an overlay with these options: "lowerdir" (colon-separated,
// a backslash escaping the next character, and "::" before the data-only
// layers), "lowerdir+" and "datadir+" (one layer each), and "upperdir".
OverlayLayers LayersOf(const std::string& options);

// Whether an option is set to value in options ("redirect_dir" to "on");
// none where options do not name it.
std::optional<bool> OptionIs(const std::string& options, const std::string& key, const std::string& value);

// The table's text undone: three octal digits after a backslash are that
// byte; any other backslash is itself.
std::string Unescaped(std::string_view field);
