// The fdinfo text of a descriptor of /dev/fuse, and the connection it names.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuse_servers.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fdinfo(reinterpret_cast<const char*>(data), size);
  if (const std::optional<unsigned> connection = FuseConnectionIn(fdinfo)) {
    // Only a line that says so names one.
    Require(fdinfo.find("fuse_connection:") != std::string::npos);
  }
  return 0;
}
