// Files past 4 GiB: offsets and sizes must not be cut to 32 bits anywhere.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "run_command.h"
#include "shift_copy.h"
#include "test_files.h"

namespace {

constexpr off_t GiB = off_t{1} << 30;
constexpr off_t SourceSize = 5 * GiB;

struct Marker {
  off_t offset;
  char value;
};

TEST(LargeFile, ASparseFilePastFourGibibytesIsCopiedWhole) {
  // In memory where it can be: a hole there reads without filling the page cache.
  const std::filesystem::path memory = "/dev/shm";
  ScratchFolder dir(std::filesystem::is_directory(memory) ? memory : std::filesystem::temp_directory_path());
  const std::string source = dir / "sparse";
  // Bytes just past 4 GiB and at the very end; the rest is a hole that reads as zeros.
  const std::vector<Marker> markers = {{4 * GiB + 1, '\x01'}, {SourceSize - 1, '\xff'}};
  {
    NativeFile file(::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(::ftruncate(file.get(), SourceSize), 0);
    for (const Marker& marker : markers) ASSERT_EQ(::pwrite(file.get(), &marker.value, 1, marker.offset), 1);
  }

  const char shifted_zero = Shifted(std::string(1, '\0'))[0];
  off_t received = 0;
  off_t wrong_chunks = 0;
  auto check = [&](std::string_view chunk) {
    const off_t end = received + static_cast<off_t>(chunk.size());
    std::string expected(chunk.size(), shifted_zero);
    for (const Marker& marker : markers) {
      if (marker.offset >= received && marker.offset < end) {
        expected[static_cast<std::size_t>(marker.offset - received)] = Shifted(std::string(1, marker.value))[0];
      }
    }
    if (chunk != expected) ++wrong_chunks;
    received = end;
  };

  const CommandResult run = RunCommand({source}, {.take_output = check});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(received, SourceSize);
  EXPECT_EQ(wrong_chunks, 0);
}

}  // namespace
