// statmount(2)'s reply: its fixed part and the strings it points into.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "mount_facts.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> reply(reinterpret_cast<const std::byte*>(data), size);
  if (const std::optional<MountFacts> mount = MountInReply(reply)) {
    // Every string comes from within the reply.
    for (const std::string* text : {&mount->type, &mount->source, &mount->point, &mount->options}) {
      Require(text->size() < size);
    }
  }
  return 0;
}
