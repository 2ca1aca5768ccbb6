// The mount table as /proc/self/mountinfo gives it, looked up by every kind
// of key, and the options of what it finds: values, layer lists, escapes.
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mount_facts.h"
#include "require.h"

namespace {

void Options(const std::string& options) {
  const OverlayLayers layers = LayersOf(options);
  for (const std::string& layer : layers.lower) Require(!layer.empty());
  for (const std::string& value : OptionValues(options, "logdev")) Require(value.size() <= options.size());
  static_cast<void>(OptionIs(options, "redirect_dir", "on"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view table(reinterpret_cast<const char*>(data), size);
  // Undoing escapes never makes a text longer.
  Require(Unescaped(table).size() <= table.size());
  Options(std::string(table));
  const TableKey keys[] = {
      {.id = 36, .device = 0, .full_name = std::nullopt},
      {.id = std::nullopt, .device = makedev(0, 50), .full_name = std::nullopt},
      {.id = std::nullopt, .device = makedev(8, 1), .full_name = std::string("/mnt/my disk/file")},
      {.id = std::nullopt, .device = 0, .full_name = std::string("/")},
  };
  for (const TableKey& key : keys) {
    if (const std::optional<MountFacts> mount = MountInTable(table, key)) Options(mount->options);
  }
  return 0;
}
