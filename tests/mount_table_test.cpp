// The mount table as the kernel writes it, read by the walk where the
// kernel cannot be asked of a mount by its ID.
#include <sys/sysmacros.h>

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mount_facts.h"

namespace {

struct UnescapedCase {
  const char* field;
  std::string text;
};

TEST(MountTable, ItsEscapesAreUndoneAndOnlyThey) {
  const std::vector<UnescapedCase> cases = {
      {"plain", "plain"},
      {"my\\040disk", "my disk"},
      {"tab\\011and\\012line", "tab\tand\nline"},
      {"back\\134slash", "back\\slash"},
      {"\\040\\040", "  "},
      // Not three octal digits: no escape, as the kernel never writes one so.
      {"short\\04", "short\\04"},
      {"\\12x", "\\12x"},
      {"\\089", "\\089"},
      {"end\\", "end\\"},
  };
  for (const UnescapedCase& c : cases) EXPECT_EQ(Unescaped(c.field), c.text) << c.field;
}

struct OptionCase {
  const char* options;
  const char* key;
  std::vector<std::string> values;
};

TEST(MountTable, AnOptionGivesItsNamesInOrder) {
  const std::vector<OptionCase> cases = {
      {"rw,relatime,logdev=/dev/loop1,noquota", "logdev", {"/dev/loop1"}},
      {"rw,lowerdir=/a:/b/c,upperdir=/u,workdir=/w", "lowerdir", {"/a", "/b/c"}},
      // A colon, a comma or a blank inside a name is written escaped.
      {R"(lowerdir=/with\072colon:/with\054comma:/with\040blank)",
       "lowerdir",
       {"/with:colon", "/with,comma", "/with blank"}},
      {"rw,upperdir=/u", "lowerdir", {}},
      {"rw,lowerdir2=/x", "lowerdir", {}},
      {"logdev=", "logdev", {}},
  };
  for (const OptionCase& c : cases) EXPECT_EQ(OptionValues(c.options, c.key), c.values) << c.options;
}

// Each fact of a mount found, or "nothing".
std::string Described(const std::optional<MountFacts>& mount) {
  if (!mount) return "nothing";
  return "type " + mount->type + ", source " + mount->source + ", root " + mount->root + ", point " + mount->point +
         ", options " + mount->options;
}

struct TableCase {
  const char* name;
  MountKey key;
  std::optional<MountFacts> found;
};

TEST(MountTable, ALineIsFoundByItsIdOrElseByItsDevice) {
  const std::string table =
      "1 0 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
      "36 1 0:50 /sub\\040dir /mnt/my\\040disk rw shared:7 master:2 - tmpfs tmp\\040fs rw,size=10k\n"
      "37 1 0:50 / /mnt/second rw - tmpfs tmpfs rw\n"
      "38 1 7:0 / /images/a\\134b rw - ext2 /images/a\\040b.img rw\n"
      "39 1 7:1 / /broken rw - ext2\n";
  const std::vector<TableCase> cases = {
      {"by its ID, with tags and escaped names",
       {.table_id = 36},
       MountFacts{
           .type = "tmpfs", .source = "tmp fs", .root = "/sub dir", .point = "/mnt/my disk", .options = "rw,size=10k"}},
      {"by its device, the first line on it",
       {.device = makedev(0, 50)},
       MountFacts{
           .type = "tmpfs", .source = "tmp fs", .root = "/sub dir", .point = "/mnt/my disk", .options = "rw,size=10k"}},
      {"without tags",
       {.table_id = 37},
       MountFacts{.type = "tmpfs", .source = "tmpfs", .root = "/", .point = "/mnt/second", .options = "rw"}},
      {"a source and a point with escapes",
       {.table_id = 38},
       MountFacts{.type = "ext2", .source = "/images/a b.img", .root = "/", .point = "/images/a\\b", .options = "rw"}},
      {"the root's",
       {.device = makedev(8, 1)},
       MountFacts{.type = "ext4", .source = "/dev/sda1", .root = "/", .point = "/", .options = "rw,errors=remount-ro"}},
      {"a line cut short", {.table_id = 39}, std::nullopt},
      {"an ID not in the table", {.table_id = 99}, std::nullopt},
      {"a device not in the table", {.device = makedev(9, 9)}, std::nullopt},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Described(MountInTable(table, c.key)), Described(c.found));
  }
}

}  // namespace
