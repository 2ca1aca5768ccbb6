#include "shift_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "break_request.h"
#include "gtest/gtest.h"
#include "scripted_files.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Never gives a wait up; records what the copy reports.
class RecordingWatcher final : public CopyWatcher {
 public:
  bool BreakRequested() override { return false; }
  void Copied(std::int64_t copied, std::optional<std::int64_t> total) override {
    reports.push_back(copied);
    totals.push_back(total);
  }

  std::vector<std::int64_t> reports;
  std::vector<std::optional<std::int64_t>> totals;
};

TEST(OpenSource, ReportsTheSystemErrorOfAFailedOpen) {
  ScratchFolder dir;
  NativeFile source;
  const Status missing = OpenSource(dir / "missing", source);
  EXPECT_EQ(missing.kind, Status::NotFound);
  EXPECT_EQ(missing.system_code, ENOENT);
  EXPECT_EQ(OpenSource(dir.path().string(), source).kind, Status::IsDirectory);
  EXPECT_FALSE(source.valid());
  EXPECT_FALSE(fs::exists(dir / "missing"));

  WriteFile(dir / "present", "x");
  EXPECT_TRUE(OpenSource(dir / "present", source).ok());
  EXPECT_TRUE(source.valid());
}

TEST(OpenSource, HoldsTheSourceForReadingOnly) {
  ScratchFolder dir;
  WriteFile(dir / "file", "x");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  // A FIFO with no writer is opened at once.
  for (const std::string& name : {dir / "file", dir / "fifo"}) {
    SCOPED_TRACE(name);
    NativeFile source;
    ASSERT_TRUE(OpenSource(name, source).ok());
    const int flags = ::fcntl(source.get(), F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
  }
}

TEST(ShiftCopy, ADestinationThatLeadsToTheSourceIsNeverWritten) {
  // The name may have come to lead to the source after it was checked.
  ScratchFolder dir;
  WriteFile(dir / "source", "precious");
  fs::create_symlink(dir / "source", dir / "link");
  NativeFile source;
  ASSERT_TRUE(OpenSource(dir / "source", source).ok());
  RecordingWatcher watcher;
  EXPECT_EQ(ShiftCopy(NativeFileSystem(), std::move(source), dir / "link", watcher), CopyStatus::SameFile);
  EXPECT_EQ(ReadFile(dir / "source"), "precious");
}

TEST(ShiftCopy, AFailedReadIsReported) {
  ScratchFolder dir;
  WriteFile(dir / "source", "cannot be read through this descriptor");
  NativeFile write_only(::open((dir / "source").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(write_only.valid());
  RecordingWatcher watcher;
  EXPECT_EQ(ShiftCopy(NativeFileSystem(), std::move(write_only), dir / "copy", watcher), CopyStatus::ReadFailed);
}

TEST(ShiftCopy, ADeviceDestinationIsWrittenNotTruncated) {
  ScratchFolder dir;
  WriteFile(dir / "source", "abc");
  NativeFile source;
  ASSERT_TRUE(OpenSource(dir / "source", source).ok());
  RecordingWatcher watcher;
  EXPECT_EQ(ShiftCopy(NativeFileSystem(), std::move(source), "/dev/null", watcher), CopyStatus::Copied);
}

// Shortens the source to what has been copied, once the first buffer is written.
class TruncatingWatcher final : public CopyWatcher {
 public:
  explicit TruncatingWatcher(std::string path) : path_(std::move(path)) {}
  bool BreakRequested() override { return false; }
  void Copied(std::int64_t copied, std::optional<std::int64_t> /*total*/) override {
    if (copied > 0 && !truncated_at) {
      fs::resize_file(path_, static_cast<std::uintmax_t>(copied));
      truncated_at = copied;
    }
  }

  std::optional<std::int64_t> truncated_at;

 private:
  std::string path_;
};

TEST(ShiftCopy, ASourceThatShrinksWhileItIsCopiedIsAReadFailure) {
  ScratchFolder dir;
  const std::string bytes = AllByteValues(std::size_t{1024} * 1024);
  WriteFile(dir / "source", bytes);
  NativeFile source;
  ASSERT_TRUE(OpenSource(dir / "source", source).ok());
  TruncatingWatcher watcher(dir / "source");
  EXPECT_EQ(ShiftCopy(NativeFileSystem(), std::move(source), dir / "copy", watcher), CopyStatus::ReadFailed);
  if (!watcher.truncated_at) FAIL() << "the source was never shortened";
  // What was copied before is kept.
  EXPECT_EQ(ReadFile(dir / "copy"), Shifted(bytes.substr(0, static_cast<std::size_t>(*watcher.truncated_at))));
}

TEST(ShiftCopy, TellsHowFarItHasCome) {
  ScratchFolder dir;
  const std::int64_t size = std::int64_t{600} * 1024;
  WriteFile(dir / "source", AllByteValues(static_cast<std::size_t>(size)));
  NativeFile source;
  ASSERT_TRUE(OpenSource(dir / "source", source).ok());
  RecordingWatcher watcher;
  ASSERT_EQ(ShiftCopy(NativeFileSystem(), std::move(source), dir / "copy", watcher), CopyStatus::Copied);
  ASSERT_GE(watcher.reports.size(), 3U);  // before the first byte, and more than one buffer
  EXPECT_EQ(watcher.reports.front(), 0);
  EXPECT_EQ(watcher.reports.back(), size);
  EXPECT_TRUE(std::ranges::is_sorted(watcher.reports));
  for (const std::optional<std::int64_t>& total : watcher.totals) EXPECT_EQ(total, size);
}

struct BreakBeforeWaitCase {
  const char* name;
  Script script;
  bool source_is_fifo;       // with a writer that never writes, else a file
  bool destination_is_fifo;  // with no reader, else a new file
};

TEST(ShiftCopy, ABreakJustBeforeAWaitEndsIt) {
  ASSERT_TRUE(WatchBreakRequests());
  const std::vector<BreakBeforeWaitCase> cases = {
      {"the wait for a source's data", {.break_before_wait = true}, true, false},
      {"the wait for a FIFO destination's reader", {.break_before_open = true}, false, true},
  };
  for (const BreakBeforeWaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    const std::string fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    WriteFile(folder / "file", "what no wait must hold back");
    // Only the break can end the wait: the FIFO's writer never writes, and it has no reader.
    const NativeFile writer(c.source_is_fifo ? ::open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1);
    ScriptedFiles files(c.script, folder / "output");
    NativeFile source;
    ASSERT_TRUE(OpenSource(files, c.source_is_fifo ? fifo : folder / "file", source).ok());
    // Asks for the break as the run does.
    class BreakWatcher final : public CopyWatcher {
      bool BreakRequested() override { return PendingBreak() != BreakOrigin::None; }
      void Copied(std::int64_t /*copied*/, std::optional<std::int64_t> /*total*/) override {}
    } watcher;
    // A lost break leaves the copy waiting for what never comes, until this ends it.
    ::alarm(60);
    const std::string destination = c.destination_is_fifo ? fifo : folder / "copy";
    EXPECT_EQ(ShiftCopy(files, std::move(source), destination, watcher), CopyStatus::Interrupted);
    ::alarm(0);
    EXPECT_EQ(TakeBreakRequest(), BreakOrigin::Program);
    if (!c.destination_is_fifo) {
      EXPECT_EQ(ReadFile(folder / "copy"), "");
    }
  }
}

}  // namespace
