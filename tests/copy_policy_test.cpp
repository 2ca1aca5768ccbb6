// The copy's policy on a stand-in for the file system: the system's own
// files, with one call of the script's choosing failing, so that each rule
// is seen to hold where the real system would rarely fail.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "break_request.h"
#include "file_system.h"
#include "gtest/gtest.h"
#include "shift_copy.h"
#include "shifted_bytes.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// What the stand-in does otherwise than the system.
struct Script {
  // Each read gives at most this many bytes; 0 for as many as asked.
  std::size_t read_limit = 0;
  // The first reads are interrupted by a signal, this many of them.
  int interrupted_reads = 0;
  // The source ends after this many bytes, whatever its size says.
  std::optional<std::size_t> source_ends_at;
  // The source says it has no size, as a pipe does.
  bool source_has_no_size = false;
  // The source's facts cannot be had.
  bool source_facts_fail = false;
  // The destination says it is a regular file, but not how big.
  bool destination_size_unknown = false;
  // A write that would take the destination past this byte writes up to it, then fails.
  std::optional<std::size_t> write_fails_at;
  // The destination's close, or standard output's finish, reports a failure.
  bool finish_fails = false;
  // The destination, once open, turns out to rest on the source.
  bool destination_meets_source = false;
  // The first waits for the destination are ended by a signal, this many of them.
  int interrupted_opens = 0;
  // The destination says it is a terminal.
  bool destination_is_terminal = false;
  // A break request comes just before the first wait for the source's data,
  // after the copy last asked for one.
  bool break_before_wait = false;
};

class ScriptedFiles final : public FileSystem {
 public:
  explicit ScriptedFiles(Script script, std::string output) : script_(script), output_(std::move(output)) {}

  int MayReadAndWrite(const std::string& name) override { return system_.MayReadAndWrite(name); }
  int OpenForReading(const std::string& name, NativeFile& file) override {
    const int opened = system_.OpenForReading(name, file);
    source_ = file.get();
    return opened;
  }
  // The last step of opening the source: what comes after is the copy's.
  int WaitForData(NativeHandle file) override {
    source_opened_ = true;
    return system_.WaitForData(file);
  }
  int Facts(NativeHandle file, FileFacts& facts) override {
    if (file == source_ && source_opened_ && script_.source_facts_fail) return system_.ErrorOf(Refusal::ReadOnly);
    const int found = system_.Facts(file, facts);
    if (file == source_ && script_.source_has_no_size) facts = {.kind = FileKind::Pipe};
    if (file != source_ && script_.destination_size_unknown) facts.size.reset();
    if (file != source_ && script_.destination_is_terminal) facts.kind = FileKind::Terminal;
    return found;
  }
  int ErrorOf(Refusal refusal) override { return system_.ErrorOf(refusal); }
  CopyRights RightsForCopy(NativeHandle source, const FileFacts& facts) override {
    return system_.RightsForCopy(source, facts);
  }
  int OpenDestination(const std::string& name, const CopyRights& rights, NativeFile& file,
                      std::optional<std::string>& made) override {
    if (script_.interrupted_opens > 0) {
      --script_.interrupted_opens;
      return system_.Interrupted();
    }
    return system_.OpenDestination(name, rights, file, made);
  }
  int Interrupted() override { return system_.Interrupted(); }
  void GiveRights(NativeHandle file, const CopyRights& rights) override { system_.GiveRights(file, rights); }
  void RemoveMade(const std::string& name, NativeHandle file) override { system_.RemoveMade(name, file); }
  int Empty(NativeHandle file) override { return system_.Empty(file); }
  void TunePipe(NativeHandle pipe) override { system_.TunePipe(pipe); }
  // Standard output is a file of the test's, so that the test's own stays as it is.
  NativeHandle StandardOutput() override {
    if (!output_file_.valid()) {
      std::optional<std::string> made;
      system_.OpenDestination(output_, CopyRights{.mode = 0600, .access_list = std::nullopt}, output_file_, made);
    }
    return output_file_.get();
  }
  std::vector<Footing> FootingOfOpenFile(NativeHandle file) override {
    if (script_.destination_meets_source) return {Footing{.storage = {.file = 1}, .whole = true}};
    return system_.FootingOfOpenFile(file);
  }
  ReadResult Read(NativeHandle file, std::span<std::byte> buffer) override {
    return Scripted(buffer, [&](std::span<std::byte> wanted) { return system_.Read(file, wanted); });
  }
  ReadResult ReadUnlessBroken(NativeHandle file, std::span<std::byte> buffer) override {
    if (script_.break_before_wait) {
      script_.break_before_wait = false;
      ::raise(SIGINT);
    }
    return Scripted(buffer, [&](std::span<std::byte> wanted) { return system_.ReadUnlessBroken(file, wanted); });
  }
  bool WriteAll(NativeHandle file, std::span<const std::byte> bytes) override {
    if (script_.write_fails_at && written_ + bytes.size() > *script_.write_fails_at) {
      system_.WriteAll(file, bytes.first(*script_.write_fails_at - written_));
      return false;
    }
    written_ += bytes.size();
    return system_.WriteAll(file, bytes);
  }
  int Close(NativeFile file) override {
    const bool destination = file.get() != source_;
    const int closed = system_.Close(std::move(file));
    return destination && script_.finish_fails ? system_.ErrorOf(Refusal::ReadOnly) : closed;
  }
  int FinishStandardOutput() override {
    const int closed = output_file_.Close();
    return script_.finish_fails ? system_.ErrorOf(Refusal::ReadOnly) : closed;
  }

 private:
  // A read as the script shapes it, made by read.
  template <typename Reader>
  ReadResult Scripted(std::span<std::byte> buffer, Reader read) {
    if (script_.interrupted_reads > 0) {
      --script_.interrupted_reads;
      return {ReadResult::Interrupted, 0};
    }
    if (script_.read_limit > 0 && buffer.size() > script_.read_limit) buffer = buffer.first(script_.read_limit);
    if (script_.source_ends_at) {
      if (read_ >= *script_.source_ends_at) return {ReadResult::End, 0};
      buffer = buffer.first(std::min(buffer.size(), *script_.source_ends_at - read_));
    }
    const ReadResult result = read(buffer);
    if (result.kind == ReadResult::Data) read_ += result.count;
    return result;
  }

  FileSystem& system_ = NativeFileSystem();
  Script script_;
  std::string output_;
  NativeFile output_file_;
  NativeHandle source_ = HandleTraits::Invalid();
  bool source_opened_ = false;
  std::size_t read_ = 0;
  std::size_t written_ = 0;
};

// Stops what may be stopped once told to, as a break request does.
class Watcher final : public CopyWatcher {
 public:
  explicit Watcher(bool breaks) : breaks_(breaks) {}
  bool StopCopying() override { return breaks_; }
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
    ASSERT_EQ(OpenSource(files, source_name, source), 0);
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
  ASSERT_EQ(OpenSource(files, folder / "source", source), 0);
  Watcher watcher(false);
  EXPECT_EQ(ShiftCopy(files, std::move(source), folder / "new", watcher), CopyStatus::WriteFailed);
  EXPECT_FALSE(fs::exists(folder / "new"));
  EXPECT_EQ(ReadFile(folder / "source"), "precious");
}

TEST(CopyPolicy, ABreakJustBeforeTheWaitForASourceWithNoSizeEndsIt) {
  WatchBreakRequests();
  ScratchFolder folder;
  const std::string fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer that never writes: only the break can end the wait.
  const NativeFile writer(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  ScriptedFiles files({.break_before_wait = true}, folder / "output");
  NativeFile source;
  ASSERT_EQ(OpenSource(files, fifo, source), 0);
  // Asks for the break as the run does.
  class BreakWatcher final : public CopyWatcher {
    bool StopCopying() override { return PendingBreak() != BreakOrigin::None; }
    void Copied(std::int64_t /*copied*/, std::optional<std::int64_t> /*total*/) override {}
  } watcher;
  // A lost break leaves the copy waiting for data that never comes, until this ends it.
  ::alarm(60);
  EXPECT_EQ(ShiftCopy(files, std::move(source), folder / "copy", watcher), CopyStatus::Interrupted);
  ::alarm(0);
  EXPECT_EQ(TakeBreakRequest(), BreakOrigin::Program);
  EXPECT_EQ(ReadFile(folder / "copy"), "");
}

}  // namespace
