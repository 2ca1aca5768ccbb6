// An access ACL in the kernel's form, the bytes of its extended attribute.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "copy_rights.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view attribute(reinterpret_cast<const char*>(data), size);
  const FileRights rights = RightsInAccessAcl(attribute, 0640);
  if (rights.form == FileRights::Form::AccessList) {
    // Eight bytes an entry after the four of the version, each kept as it was.
    Require(size >= 4 && rights.entries.size() == (size - 4) / 8);
    for (std::size_t entry = 0; entry < rights.entries.size(); ++entry) {
      Require(rights.entries[entry].platform_form == attribute.substr(4 + entry * 8, 8));
    }
  }
  return 0;
}
