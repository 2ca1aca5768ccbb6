// The copy's policy on the scripted stand-in for the file system, so that
// each rule is seen to hold where the real system would rarely fail.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_system.h"
#include "gtest/gtest.h"
#include "scripted_files.h"
#include "shift_copy.h"
#include "shifted_bytes.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Stops what may be stopped once told to, as a break request does.
class Watcher final : public CopyWatcher {
 public:
  explicit Watcher(bool breaks) : breaks_(breaks) {}
  bool BreakRequested() override { return breaks_; }
  void Copied(std::int64_t /*copied*/, std::optional<std::int64_t> /*total*/) override {}

 private:
  bool breaks_;
};

struct PolicyCase {
  const char* name;
  Script script;
  bool to_standard_output;
  bool breaks;
  CopyStatus status;
  // How much of the source the destination holds, shifted; none where it is left as it was.
  std::optional<std::size_t> copied;
};

TEST(CopyPolicy, HoldsWhereverTheSystemFails) {
  // Over several buffers, with a tail.
  const std::size_t size = std::size_t{700} * 1024 + 3;
  const std::string bytes = AllByteValues(size);
  const std::string old_contents = "what the destination held before";
  const std::vector<PolicyCase> cases = {
      {"short reads", {.read_limit = 1000}, false, false, CopyStatus::Copied, size},
      {"interrupted reads are taken up again", {.interrupted_reads = 3}, false, true, CopyStatus::Copied, size},
      {"an interrupted read of a source with no size stops at a break",
       {.interrupted_reads = 1, .source_has_no_size = true},
       false,
       true,
       CopyStatus::Interrupted,
       0},
      {"an interrupted read of a source with no size is taken up again without a break",
       {.interrupted_reads = 2, .source_has_no_size = true},
       false,
       false,
       CopyStatus::Copied,
       size},
      {"a write that fails part-way", {.write_fails_at = 300000}, false, false, CopyStatus::WriteFailed, 300000},
      {"a write to standard output that fails part-way",
       {.write_fails_at = 5},
       true,
       false,
       CopyStatus::WriteFailed,
       5},
      {"a source that ends before its size", {.source_ends_at = 1000}, false, false, CopyStatus::ReadFailed, 1000},
      {"a source with no size that ends early is whole",
       {.source_ends_at = 1000, .source_has_no_size = true},
       false,
       false,
       CopyStatus::Copied,
       1000},
      {"a failed close of the destination", {.finish_fails = true}, false, false, CopyStatus::WriteFailed, size},
      {"standard output's last write error", {.finish_fails = true}, true, false, CopyStatus::WriteFailed, size},
      {"the source's size cannot be read",
       {.source_facts_fail = true},
       false,
       false,
       CopyStatus::ReadFailed,
       std::nullopt},
      // An empty copy would pass for the whole device.
      {"a block device whose capacity cannot be read",
       {.source_capacity_unknown = true},
       false,
       false,
       CopyStatus::ReadFailed,
       std::nullopt},
      // An old tail could stay behind a copy that says it is whole.
      {"the destination's size cannot be read",
       {.destination_size_unknown = true},
       false,
       false,
       CopyStatus::WriteFailed,
       std::nullopt},
      {"a wait for the destination ended by a break",
       {.interrupted_opens = 1},
       false,
       true,
       CopyStatus::Interrupted,
       std::nullopt},
      {"a copy to a terminal stops at a break",
       {.destination_is_terminal = true},
       true,
       true,
       CopyStatus::Interrupted,
       0},
      {"a copy to a terminal is whole without a break",
       {.interrupted_reads = 2, .destination_is_terminal = true},
       true,
       false,
       CopyStatus::Copied,
       size},
      {"a wait for the destination interrupted without a break",
       {.interrupted_opens = 2},
       false,
       false,
       CopyStatus::Copied,
       size},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string source_name = folder / "source";
    const std::string destination = folder / (c.to_standard_output ? "output" : "copy");
    WriteFile(source_name, bytes);
    if (!c.to_standard_output) WriteFile(destination, old_contents);
    ScriptedFiles files(c.script, folder / "output");
    NativeFile source;
    ASSERT_TRUE(OpenSource(files, source_name, source).ok());
    Watcher watcher(c.breaks);
    const std::optional<std::string> named =
        c.to_standard_output ? std::nullopt : std::optional<std::string>(destination);
    EXPECT_EQ(ShiftCopy(files, std::move(source), named, watcher), c.status);
    const std::string expected = c.copied ? Shifted(bytes.substr(0, *c.copied)) : old_contents;
    EXPECT_TRUE(ReadFile(destination) == expected) << ReadFile(destination).size() << " bytes in the destination";
    EXPECT_EQ(ReadFile(source_name), bytes);
  }
}

TEST(CopyPolicy, AFileItMadeAndThenRefusesIsRemoved) {
  ScratchFolder folder;
  WriteFile(folder / "source", "precious");
  Script script;
  script.destination_meets_source = true;
  ScriptedFiles files(script, folder / "output");
  NativeFile source;
  ASSERT_TRUE(OpenSource(files, folder / "source", source).ok());
  Watcher watcher(false);
  EXPECT_EQ(ShiftCopy(files, std::move(source), folder / "new", watcher), CopyStatus::WriteFailed);
  EXPECT_FALSE(fs::exists(folder / "new"));
  EXPECT_EQ(ReadFile(folder / "source"), "precious");
}

}  // namespace
