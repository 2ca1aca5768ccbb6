// The mount table as the kernel writes it, read by the walk where the
// kernel cannot be asked of a mount by its ID; and names through another
// process's root, whose mounts are in that process's table.
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "mount_facts.h"
#include "process_root.h"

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

TEST(MountTable, AnOptionGivesItsValuesInOrder) {
  const std::vector<OptionCase> cases = {
      {"rw,relatime,logdev=/dev/loop1,noquota", "logdev", {"/dev/loop1"}},
      // A comma or a blank inside a value is written escaped.
      {R"(rw,logdev=/with\054comma,rtdev=/with\040blank)", "logdev", {"/with,comma"}},
      {R"(rw,logdev=/with\054comma,rtdev=/with\040blank)", "rtdev", {"/with blank"}},
      {"rw,logdev=/a,logdev=/b", "logdev", {"/a", "/b"}},
      {"rw,upperdir=/u", "logdev", {}},
      {"rw,logdev2=/x", "logdev", {}},
      {"logdev=", "logdev", {}},
  };
  for (const OptionCase& c : cases) EXPECT_EQ(OptionValues(c.options, c.key), c.values) << c.options;
}

// An overlay's layers, each list in order, with "-" for no upper layer.
std::string Described(const OverlayLayers& layers) {
  std::string text = "upper " + layers.upper.value_or("-") + "; lower";
  for (const std::string& name : layers.lower) text += " [" + name + "]";
  text += "; data";
  for (const std::string& name : layers.data) text += " [" + name + "]";
  return text;
}

struct LayersCase {
  const char* options;
  const char* layers;
};

TEST(MountTable, AnOverlayNamesItsLayersAsTheKernelWritesThem) {
  const std::vector<LayersCase> cases = {
      {"rw,lowerdir=/a:/b/c,upperdir=/u,workdir=/w", "upper /u; lower [/a] [/b/c]; data"},
      {"ro,lowerdir=/a", "upper -; lower [/a]; data"},
      // The kernel keeps a layer list as it was given, a backslash escaping
      // a colon, and writes only the backslash escaped.
      {R"(ro,lowerdir=/ov/c\134:lo:/ov/l1)", "upper -; lower [/ov/c:lo] [/ov/l1]; data"},
      {R"(ro,lowerdir=/a\134\134b)", "upper -; lower [/a\\b]; data"},
      {R"(rw,lowerdir=/with\054comma:/with\040blank,upperdir=/u\040p)",
       "upper /u p; lower [/with,comma] [/with blank]; data"},
      // The new mount API's options, one layer each, a colon in them plain.
      {"rw,lowerdir+=/l1,lowerdir+=/l:2,datadir+=/d1,upperdir=/u,workdir=/w",
       "upper /u; lower [/l1] [/l:2]; data [/d1]"},
      // Past "::", layers that hold only data.
      {"ro,lowerdir=/l1:/l2::/d1::/d2", "upper -; lower [/l1] [/l2]; data [/d1] [/d2]"},
      {"rw,upperdir=/u", "upper /u; lower; data"},
  };
  for (const LayersCase& c : cases) EXPECT_EQ(Described(LayersOf(c.options)), c.layers) << c.options;
}

// Each fact of a mount found, or "nothing".
std::string Described(const std::optional<MountFacts>& mount) {
  if (!mount) return "nothing";
  return "type " + mount->type + ", source " + mount->source + ", root " + mount->root + ", point " + mount->point +
         ", options " + mount->options;
}

// Keys as the walk makes them: by the mount's ID, by the file's device
// alone, or by its full name where no ID is told.
TableKey ById(std::uint64_t id) { return {.id = id, .device = 0, .full_name = std::nullopt}; }
TableKey ByDevice(dev_t device) { return {.id = std::nullopt, .device = device, .full_name = std::nullopt}; }
TableKey ByName(dev_t device, const std::string& name) {
  return {.id = std::nullopt, .device = device, .full_name = name};
}

struct TableCase {
  const char* name;
  TableKey key;
  std::optional<MountFacts> found;
};

TEST(MountTable, ALineIsFoundByItsIdOrElseByItsDevice) {
  const std::string table =
      "1 0 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
      "36 1 0:50 /sub\\040dir /mnt/my\\040disk rw shared:7 master:2 - tmpfs tmp\\040fs rw,size=10k\n"
      "37 1 0:50 / /mnt/second rw - tmpfs tmpfs rw\n"
      "38 1 7:0 / /images/a\\134b rw - ext2 /images/a\\040b.img rw\n"
      "39 1 7:1 / /broken rw - ext2\n"
      // An overlay mounted with an empty source, and a field that only looks like the separator.
      "40 1 0:60 / /merged rw,relatime - overlay  rw,lowerdir=/l\n"
      "41 1 0:61 / /- rw shared:3 - tmpfs - rw\n"
      // A mount over another's point, the one seen there now.
      "42 38 0:70 / /images/a\\134b rw - tmpfs over rw\n"
      // Three binds of one device on one point: 44 on top of 45, which was
      // slid beneath it (move_mount's MOVE_MOUNT_BENEATH) after, over 43.
      "43 1 8:1 /srv/first /data rw - ext4 /dev/sda1 rw\n"
      "44 45 8:1 /srv/top /data rw - ext4 /dev/sda1 rw\n"
      "45 43 8:1 /srv/beneath /data rw - ext4 /dev/sda1 rw\n";
  const std::vector<TableCase> cases = {
      {"by its ID, with tags and escaped names", ById(36),
       MountFacts{
           .type = "tmpfs", .source = "tmp fs", .root = "/sub dir", .point = "/mnt/my disk", .options = "rw,size=10k"}},
      {"by its device, the first line on it", ByDevice(makedev(0, 50)),
       MountFacts{
           .type = "tmpfs", .source = "tmp fs", .root = "/sub dir", .point = "/mnt/my disk", .options = "rw,size=10k"}},
      {"without tags", ById(37),
       MountFacts{.type = "tmpfs", .source = "tmpfs", .root = "/", .point = "/mnt/second", .options = "rw"}},
      {"a source and a point with escapes", ById(38),
       MountFacts{.type = "ext2", .source = "/images/a b.img", .root = "/", .point = "/images/a\\b", .options = "rw"}},
      {"the root's", ByDevice(makedev(8, 1)),
       MountFacts{.type = "ext4", .source = "/dev/sda1", .root = "/", .point = "/", .options = "rw,errors=remount-ro"}},
      {"an empty source", ById(40),
       MountFacts{.type = "overlay", .source = "", .root = "/", .point = "/merged", .options = "rw,lowerdir=/l"}},
      {"a point and a source of a dash", ById(41),
       MountFacts{.type = "tmpfs", .source = "-", .root = "/", .point = "/-", .options = "rw"}},
      // Where the system tells no ID: the deepest point that holds the name, of the file's device first.
      {"by its name, another mount of the device beside", ByName(makedev(0, 50), "/mnt/second/file"),
       MountFacts{.type = "tmpfs", .source = "tmpfs", .root = "/", .point = "/mnt/second", .options = "rw"}},
      {"by its name, a device of a layer's as an overlay's file reports", ByName(makedev(0, 99), "/merged/sub/file"),
       MountFacts{.type = "overlay", .source = "", .root = "/", .point = "/merged", .options = "rw,lowerdir=/l"}},
      {"by its name, the last mount on its point", ByName(makedev(0, 99), "/images/a\\b/file"),
       MountFacts{.type = "tmpfs", .source = "over", .root = "/", .point = "/images/a\\b", .options = "rw"}},
      {"by its name, the mount on top of its point, though another was slid beneath it later",
       ByName(makedev(8, 1), "/data/file"),
       MountFacts{.type = "ext4", .source = "/dev/sda1", .root = "/srv/top", .point = "/data", .options = "rw"}},
      {"a line cut short", ById(39), std::nullopt},
      {"an ID not in the table", ById(99), std::nullopt},
      {"a device not in the table", ByDevice(makedev(9, 9)), std::nullopt},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Described(MountInTable(table, c.key)), Described(c.found));
  }
}

// A reply of statmount's, built as the kernel lays it out: the fixed part,
// then the strings, each at its offset.
class Reply {
 public:
  Reply() : bytes_(512) {}

  // Puts value at the fixed part's offset at, in the machine's own order.
  template <typename Value>
  Reply& Field(std::size_t at, Value value) {
    std::memcpy(&bytes_.at(at), &value, sizeof value);
    return *this;
  }
  // Adds text with its NUL, told by bit, its offset in the field at.
  Reply& Text(std::uint64_t bit, std::size_t at, const std::string& text) {
    Field<std::uint32_t>(at, static_cast<std::uint32_t>(bytes_.size() - 512));
    for (const char c : text) bytes_.push_back(static_cast<std::byte>(c));
    bytes_.push_back(std::byte{0});
    return Tell(bit);
  }
  Reply& Tell(std::uint64_t bit) {
    std::uint64_t told = 0;
    std::memcpy(&told, &bytes_.at(ToldAt), sizeof told);
    return Field<std::uint64_t>(ToldAt, told | bit);
  }
  // The reply as the kernel hands it over: its size in its first field.
  std::vector<std::byte> Bytes() const {
    Reply sized = *this;
    sized.Field<std::uint32_t>(0, static_cast<std::uint32_t>(bytes_.size()));
    return sized.bytes_;
  }
  // The same, cut after size bytes.
  std::vector<std::byte> Cut(std::size_t size) const {
    std::vector<std::byte> bytes = Bytes();
    bytes.resize(size);
    return bytes;
  }
  // The same, whole, but with size told in its first field.
  std::vector<std::byte> ToldAs(std::uint32_t size) const {
    Reply told = *this;
    told.Field<std::uint32_t>(0, size);
    return told.bytes_;
  }

  static constexpr std::size_t ToldAt = 8;
  static constexpr std::size_t MagicAt = 24;
  static constexpr std::size_t TypeAt = 36;
  static constexpr std::size_t RootAt = 104;
  static constexpr std::size_t PointAt = 108;
  static constexpr std::size_t SourceAt = 124;
  static constexpr std::size_t OptionsAt = 4;
  static constexpr std::size_t SupportedAt = 144;

 private:
  std::vector<std::byte> bytes_;
};

constexpr std::uint64_t Root = 0x08;
constexpr std::uint64_t Point = 0x10;
constexpr std::uint64_t Type = 0x20;
constexpr std::uint64_t Options = 0x80;
constexpr std::uint64_t Source = 0x200;
constexpr std::uint64_t Supported = 0x1000;

// A reply for an overlay on /merged with every string but the source.
Reply OverlayReply() {
  return Reply()
      .Text(Type, Reply::TypeAt, "overlay")
      .Text(Root, Reply::RootAt, "/")
      .Text(Point, Reply::PointAt, "/my merged")
      .Text(Options, Reply::OptionsAt, "lowerdir=/l");
}

struct ReplyCase {
  const char* name;
  std::vector<std::byte> reply;
  std::optional<MountFacts> found;
};

TEST(MountTable, StatmountsReplyIsReadWithinItsSizeAndAMissingSourceOnlyWhereTheKernelKnowsIt) {
  const MountFacts overlay{
      .type = "overlay", .source = "none", .root = "/", .point = "/my merged", .options = "lowerdir=/l"};
  MountFacts sourceless = overlay;
  sourceless.source = "";
  const Reply whole = OverlayReply().Text(Source, Reply::SourceAt, "none");
  const std::vector<ReplyCase> cases = {
      {"every string", whole.Bytes(), overlay},
      {"no source from a kernel that says it knows one",
       OverlayReply().Tell(Supported).Field<std::uint64_t>(Reply::SupportedAt, Source | Type).Bytes(), sourceless},
      {"no source from a kernel that does not say", OverlayReply().Bytes(), std::nullopt},
      {"no source from a kernel that knows none",
       OverlayReply().Tell(Supported).Field<std::uint64_t>(Reply::SupportedAt, Type).Bytes(), std::nullopt},
      {"no type", Reply().Text(Point, Reply::PointAt, "/m").Text(Source, Reply::SourceAt, "x").Bytes(), std::nullopt},
      {"the last string without its end", whole.Cut(whole.Bytes().size() - 1), std::nullopt},
      {"a string past the end", OverlayReply().Field<std::uint32_t>(Reply::SourceAt, 4096).Tell(Source).Bytes(),
       std::nullopt},
      {"shorter than its fixed part", whole.Cut(100), std::nullopt},
      {"a size told smaller than its fixed part", whole.ToldAs(16), std::nullopt},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Described(MountInReply(c.reply)), Described(c.found));
  }
}

struct MagicCase {
  const char* name;
  std::vector<std::byte> reply;
  std::optional<std::uint64_t> found;
};

TEST(MountTable, StatmountsSuperBlockReplyTellsTheMagicNumberOnlyWhereItSaysItDoes) {
  constexpr std::uint64_t SuperBlock = 0x01;
  constexpr std::uint64_t Fuse = 0x65735546;
  const Reply fuse = Reply().Field<std::uint64_t>(Reply::MagicAt, Fuse);
  const std::vector<MagicCase> cases = {
      {"told", Reply(fuse).Tell(SuperBlock).Bytes(), Fuse},
      {"not told", fuse.Bytes(), std::nullopt},
      {"shorter than its fixed part", Reply(fuse).Tell(SuperBlock).Cut(100), std::nullopt},
  };
  for (const MagicCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MagicInReply(c.reply), c.found);
  }
}

struct ThroughCase {
  const char* name;
  std::optional<std::string> root;  // none: the name goes through no process's root
  std::string rest;
};

// A name through another process's root is told by its form alone: the
// process's number, then "root", then the rest from there; the table is
// that process's, and a mount's point is named through the same root.
TEST(ProcessRoot, ANameThroughAnotherProcesssRootIsToldByItsForm) {
  const std::vector<ThroughCase> cases = {
      {"/proc/4242/root/data/a", "/proc/4242/root", "/data/a"},
      {"/proc/4242/root", "/proc/4242/root", "/"},
      {"/proc/4242/root/", "/proc/4242/root", "/"},
      {"/proc//4242/root//data", "/proc/4242/root", "/data"},
      {"/proc/self/root/data/a", std::nullopt, ""},
      {"/proc/4242/rootfs/a", std::nullopt, ""},
      {"/proc/4242/cwd/a", std::nullopt, ""},
      {"/srv/proc/4242/root/a", std::nullopt, ""},
      {"/proc/42x/root/a", std::nullopt, ""},
  };
  for (const ThroughCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ProcessRoot> through = ProcessRootOf(c.name);
    ASSERT_EQ(through.has_value(), c.root.has_value());
    if (!through) continue;
    EXPECT_EQ(through->root, *c.root);
    EXPECT_EQ(through->table, "/proc/4242/mountinfo");
    EXPECT_EQ(through->rest, c.rest);
    EXPECT_EQ(SeenThrough(*through, {.type = "overlay", .source = "", .root = "/", .point = "/", .options = ""}).point,
              "/proc/4242/root");
    EXPECT_EQ(SeenThrough(*through, {.type = "ext4", .source = "", .root = "/", .point = "/vol", .options = ""}).point,
              "/proc/4242/root/vol");
  }
}

}  // namespace
