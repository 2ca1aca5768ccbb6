// The copy's policy on the scripted stand-in for the file system, so that
// each rule is seen to hold where the real system would rarely fail.
#include <algorithm>
#include <cstddef>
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
  // The answer is fixed for the watcher's whole life, so with breaks set a break is already
  // pending the first time the copy asks. No row can make one arrive midway; what varies is
  // whether the copy heeds it.
  explicit Watcher(bool breaks) : breaks_(breaks) {}
  bool BreakRequested() override { return breaks_; }
  // Progress is dropped: these tests judge a copy by its status, the files it leaves and the calls
  // it makes.
  void Copied(std::int64_t /*copied*/, std::optional<std::int64_t> /*total*/) override {}

 private:
  bool breaks_;
};

// A source that says it has no size, as a pipe does.
const FileFacts NoSize{.kind = FileKind::Pipe};
// A block device that cannot tell its capacity.
const FileFacts NoCapacity{.kind = FileKind::BlockDevice};

// Rows fill this by position, and the two flags stand side by side with the same type, so swapping
// them still compiles and quietly tests something else.
struct PolicyCase {
  const char* name;
  // Rows name just the fields they change; the rest keep the script's defaults. Designated
  // initializers must follow the order in which Script declares its fields.
  Script script;
  bool to_standard_output;
  bool breaks;
  CopyStatus status;
  // How much of the source the destination holds, shifted; none where it is left as it was.
  std::optional<std::size_t> copied;
};

// Each row runs one whole copy under one scripted fault, then compares the status, the
// destination's exact bytes and the source. A pending break alone does not end a copy: the row of
// a sized source with interrupted reads has one and still expects every byte, while the same with
// a source of no size expects Interrupted.
TEST(CopyPolicy, HoldsWhereverTheSystemFails) {
  // Over several buffers, with a tail.
  const std::size_t size = std::size_t{700} * 1024 + 3;
  // 716,803 bytes, so the fault at 300,000 falls well inside the copy and the last 3 bytes lie
  // past the last whole KiB.
  const std::string bytes = AllByteValues(size);
  // Tells a destination never touched (no count in the row) from one opened and given nothing (a
  // count of 0).
  const std::string old_contents = "what the destination held before";
  // A row for standard output must give a count, even 0: no old contents are written for it below,
  // so a row without one would be compared with text that was never there.
  const std::vector<PolicyCase> cases = {
      {"short reads", {.read_limit = 1000}, false, false, CopyStatus::Copied, size},
      {"interrupted reads are taken up again", {.interrupted_reads = 3}, false, true, CopyStatus::Copied, size},
      {"an interrupted read of a source with no size stops at a break",
       {.interrupted_reads = 1, .source_says = NoSize},
       false,
       true,
       CopyStatus::Interrupted,
       0},
      {"an interrupted read of a source with no size is taken up again without a break",
       {.interrupted_reads = 2, .source_says = NoSize},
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
       {.source_ends_at = 1000, .source_says = NoSize},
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
       {.source_says = NoCapacity},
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
    // The name "output" must match the path handed to ScriptedFiles below, as that is where the
    // bytes of standard output are looked for afterwards.
    const std::string destination = folder / (c.to_standard_output ? "output" : "copy");
    WriteFile(source_name, bytes);
    if (!c.to_standard_output) WriteFile(destination, old_contents);
    ScriptedFiles files(c.script, folder / "output");
    NativeFile source;
    // Opening must succeed in every row, also where the facts fail or the capacity is unknown:
    // those refusals are expected from ShiftCopy, not from here. A failed ASSERT leaves the whole
    // test, so later rows would not run.
    ASSERT_TRUE(OpenSource(files, source_name, source).ok());
    Watcher watcher(c.breaks);
    // No name stands for standard output. The second branch spells out the optional because
    // nullopt and a plain string have no common type for the conditional.
    const std::optional<std::string> named =
        c.to_standard_output ? std::nullopt : std::optional<std::string>(destination);
    // The open source is handed over by the move, so it must not be used below; the source is
    // checked again by its name.
    EXPECT_EQ(ShiftCopy(files, std::move(source), named, watcher), c.status);
    // With write_fails_at = 300000 the row's count is 300000, so the destination must hold exactly
    // the first 300,000 bytes, shifted. With no count it must still hold the old text.
    const std::string expected = c.copied ? Shifted(bytes.substr(0, *c.copied)) : old_contents;
    // Compared as a plain truth so that a failure prints a size; EXPECT_EQ would print both
    // strings, up to 716,803 bytes each.
    EXPECT_TRUE(ReadFile(destination) == expected) << ReadFile(destination).size() << " bytes in the destination";
    EXPECT_EQ(ReadFile(source_name), bytes);
  }
}

// The first three fields are what goes in, source rights and umask; mode and entries are what
// RightsForCopy must answer.
struct RightsCase {
  const char* name;
  FileRights source;
  std::uint32_t umask;
  std::uint32_t mode;
  // Each entry's read, write and execute, as "rw-"; none without a list.
  std::optional<std::vector<std::string>> entries;
};

// An entry that the umask's bits named by lowered_by lower, with permissions as "rwx".
AccessEntry Entry(AccessEntry::LoweredBy lowered_by, const std::string& permissions) {
  // Reads positions 0, 1 and 2, so permissions needs at least three characters. Any character but
  // the expected letter means the right is absent: "r-x" gives read and execute without write. The
  // fixed "who" is a marker the test looks for again in the copy's entries.
  return {.platform_form = "who",
          .lowered_by = lowered_by,
          .read = permissions[0] == 'r',
          .write = permissions[1] == 'w',
          .execute = permissions[2] == 'x'};
}

// The rights are worked out from values alone: the umask is passed in as a number, so the test
// neither makes a file nor depends on the umask of the process running it.
TEST(CopyRights, AreNeverMoreOpenThanTheSourceNorExecutable) {
  using enum AccessEntry::LoweredBy;
  // One entry for each way of being lowered, Nothing included. Owner and Nothing carry execute as
  // well, so a copy that kept it would show.
  const FileRights list{
      .form = FileRights::Form::AccessList,
      .mode = 0770,
      .entries = {Entry(Owner, "rwx"), Entry(Nothing, "rwx"), Entry(Group, "rw-"), Entry(Others, "r-x")}};
  // Under 022 the Group entry "rw-" loses write and becomes "r--"; the Others entry "r-x" has no
  // write to lose but gives up execute, also "r--". Under 077 both end as "---", while the Nothing
  // entry keeps "rw-" throughout. Without a list, 0755 less its execute bits is 0644, from which
  // 022 would take nothing more. Where there is a list, the mode is 0600 whatever the umask.
  const std::vector<RightsCase> cases = {
      // The system lowers the mode by the umask as it makes the file.
      {"mode bits only", {.form = FileRights::Form::NoAccessList, .mode = 0755}, 022, 0644, std::nullopt},
      {"rights that cannot be read", {.form = FileRights::Form::Unreadable, .mode = 0666}, 0, 0600, std::nullopt},
      {"an access list, under a umask of 022", list, 022, 0600, std::vector<std::string>{"rw-", "rw-", "r--", "r--"}},
      {"an access list, under a umask of 077", list, 077, 0600, std::vector<std::string>{"rw-", "rw-", "---", "---"}},
      {"an access list, under no umask", list, 0, 0600, std::vector<std::string>{"rw-", "rw-", "rw-", "r--"}},
  };
  for (const RightsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CopyRights copy = RightsForCopy(c.source, c.umask);
    EXPECT_EQ(copy.mode, c.mode);
    // Must be an ASSERT: past it, a list in the copy means a list in the row, which the last check
    // of the loop dereferences.
    ASSERT_EQ(copy.access_list.has_value(), c.entries.has_value());
    if (!copy.access_list) continue;
    std::vector<std::string> given;
    for (const AccessEntry& entry : *copy.access_list) {
      // The entry's form must come through unchanged, since only its permissions are to be
      // lowered.
      EXPECT_EQ(entry.platform_form, "who");
      // Spelt as the rows spell it, execute included, so a right left on shows as an "x" in the
      // failure.
      given.push_back(std::string(entry.read ? "r" : "-") + (entry.write ? "w" : "-") + (entry.execute ? "x" : "-"));
    }
    // Compares number and order too, so an entry dropped, added or moved fails as well as one with
    // wrong rights.
    EXPECT_EQ(given, *c.entries);
  }
}

struct MadeFileCase {
  const char* name;
  Script script;
  CopyStatus status;
  // Whether the file made is there afterwards, holding the copy.
  bool kept;
};

// No row creates "new" beforehand, so the file at stake is one the copy made itself. That is what
// allows its removal: with the same unknown size, the earlier test expects a destination that
// already existed to keep its old contents.
TEST(CopyPolicy, AFileItMadeAndThenRefusesIsRemoved) {
  // The two rows on rights differ only in the kind of failure: Failed refuses the copy and removes
  // the file, Unsupported lets it go on and keeps it.
  const std::vector<MadeFileCase> cases = {
      {"one that turns out to rest on the source", {.destination_meets_source = true}, CopyStatus::SameFile, false},
      {"one that cannot be given its rights", {.give_rights_fails = Status::Failed}, CopyStatus::WriteFailed, false},
      {"one whose facts cannot be had", {.destination_facts_fail = true}, CopyStatus::WriteFailed, false},
      {"one that cannot tell its size", {.destination_size_unknown = true}, CopyStatus::WriteFailed, false},
      // It stays its owner's alone, which is never more open than the source.
      {"one on a file system that keeps no access lists",
       {.give_rights_fails = Status::Unsupported},
       CopyStatus::Copied,
       true},
  };
  for (const MadeFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    WriteFile(folder / "source", "precious");
    ScriptedFiles files(c.script, folder / "output");
    NativeFile source;
    ASSERT_TRUE(OpenSource(files, folder / "source", source).ok());
    Watcher watcher(false);
    EXPECT_EQ(ShiftCopy(files, std::move(source), folder / "new", watcher), c.status);
    EXPECT_EQ(fs::exists(folder / "new"), c.kept);
    if (c.kept) {
      EXPECT_EQ(ReadFile(folder / "new"), Shifted("precious"));
    }
    // Matters most where the new file rests on the source: removing the one must not harm the
    // other.
    EXPECT_EQ(ReadFile(folder / "source"), "precious");
  }
}

struct SourceCheckCase {
  const char* name;
  Script script;
  Status::Kind outcome;
  // Calls that must not come once the source is refused.
  std::vector<std::string> never;
};

// Only OpenSource runs here, with no copy after it. The rows differ in how early the refusal must
// come: a denied source may not even be opened for reading, while a directory or a read-only
// device may be opened but must be refused before LetReadsWait.
TEST(OpenSource, RefusesWhatItMayNotCopyBeforeItsReadsMayWait) {
  const std::vector<SourceCheckCase> cases = {
      {"a file the user may read and write", {}, Status::Done, {}},
      {"one the user may not both read and write",
       {.source_denied = true},
       Status::Denied,
       {"OpenForReading", "LetReadsWait"}},
      {"a directory", {.source_says = FileFacts{.kind = FileKind::Directory}}, Status::IsDirectory, {"LetReadsWait"}},
      {"a read-only device",
       {.source_says = FileFacts{.kind = FileKind::BlockDevice, .size = 4096, .read_only = true}},
       Status::ReadOnly,
       {"LetReadsWait"}},
  };
  for (const SourceCheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    WriteFile(folder / "source", "bytes");
    ScriptedFiles files(c.script, folder / "output");
    NativeFile source;
    EXPECT_EQ(OpenSource(files, folder / "source", source).kind, c.outcome);
    // A refusal must also leave the caller without a usable file, not merely return a status.
    EXPECT_EQ(source.valid(), c.outcome == Status::Done);
    // Names are compared whole, so an entry must be spelt as ScriptedFiles records it; a misspelt
    // one would count as never made.
    for (const std::string& call : c.never) EXPECT_EQ(std::ranges::count(files.calls(), call), 0) << call << " came";
  }
}

struct CopySizeCase {
  const char* name;
  FileFacts source_says;
  CopyStatus status;
  // How much of the source's bytes reach the copy.
  std::size_t copied;
};

// The file on disk is the same in each row; only the facts reported about it change, so the number
// of bytes copied shows which facts the copy believed.
TEST(CopyPolicy, CopiesWhatTheSourceSaysItHoldsOrToItsEnd) {
  // Ten times the 100 that rows claim as a size, so stopping at the claim and reading to the end
  // give different counts.
  constexpr std::size_t Holds = 1000;
  // A size of 100 yields 100 bytes, but the same size marked as made up yields all 1000, as does a
  // size of 0 on a regular file. A terminal or other kind counts as Copied with nothing in it,
  // unlike the block device without a capacity, which must fail.
  const std::vector<CopySizeCase> cases = {
      {"a file, up to its size", {.kind = FileKind::Regular, .size = 100, .mode = 0600}, CopyStatus::Copied, 100},
      {"a file that says it is empty, to its end",
       {.kind = FileKind::Regular, .size = 0, .mode = 0600},
       CopyStatus::Copied,
       Holds},
      {"a kernel's file, whose size is made up, to its end",
       {.kind = FileKind::Regular, .size = 100, .size_is_made_up = true, .mode = 0600},
       CopyStatus::Copied,
       Holds},
      {"a block device, up to its capacity",
       {.kind = FileKind::BlockDevice, .size = 100, .mode = 0600},
       CopyStatus::Copied,
       100},
      {"a block device that cannot tell its capacity, not at all",
       {.kind = FileKind::BlockDevice, .mode = 0600},
       CopyStatus::ReadFailed,
       0},
      {"a pipe, to its end", {.kind = FileKind::Pipe, .mode = 0600}, CopyStatus::Copied, Holds},
      {"a terminal, not at all", {.kind = FileKind::Terminal, .mode = 0600}, CopyStatus::Copied, 0},
      {"any other kind, not at all", {.kind = FileKind::Other, .mode = 0600}, CopyStatus::Copied, 0},
  };
  const std::string bytes = AllByteValues(Holds);
  for (const CopySizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    WriteFile(folder / "source", bytes);
    ScriptedFiles files({.source_says = c.source_says}, folder / "output");
    NativeFile source;
    ASSERT_TRUE(OpenSource(files, folder / "source", source).ok());
    Watcher watcher(false);
    EXPECT_EQ(ShiftCopy(files, std::move(source), folder / "copy", watcher), c.status);
    // A copy that was never made reads as empty here, since a refused source may leave no file at
    // all. A row expecting 0 bytes therefore accepts either a missing or an empty copy.
    const std::string copy = fs::exists(folder / "copy") ? ReadFile(folder / "copy") : "";
    EXPECT_TRUE(copy == Shifted(bytes.substr(0, c.copied))) << copy.size() << " bytes in the copy";
  }
}

// What a destination is before the copy.
enum class Before { Missing, Empty, HoldingData };

// The two lists need not name every call: one in neither list may come at any point without
// failing the row.
struct OrderCase {
  const char* name;
  Script script;
  Before destination;
  // Calls that must come, each first made after the one before it.
  std::vector<std::string> in_order;
  // Calls that must not come at all.
  std::vector<std::string> never;
};

// Where call is first made in calls, or calls.size() where it never is.
std::size_t FirstOf(const std::vector<std::string>& calls, const std::string& call) {
  // For a call never made, find gives the end, whose distance from the start is calls.size(); the
  // checks below rely on that value as "never".
  return static_cast<std::size_t>(std::ranges::find(calls, call) - calls.begin());
}

// Judges the sequence of calls rather than the result, so a step taken too late fails even where
// the files end up right.
TEST(CopyPolicy, TakesItsStepsInOrder) {
  // For a file already there, CreateNew comes before OpenExisting: the copy first tries to make
  // the name, and opens what exists only after that. This keeps a file it made apart from one it
  // found, and only the former may see GiveRights or Remove.
  const std::vector<OrderCase> cases = {
      {"a new file is checked, then given its rights, before its first byte",
       {},
       Before::Missing,
       {"OpenForReading", "CreateNew", "FootingOfOpenFile", "GiveRights", "WriteAll", "CloseWritten"},
       {"OpenExisting", "Empty"}},
      {"a file holding data is checked, then emptied, before its first byte",
       {},
       Before::HoldingData,
       {"CreateNew", "OpenExisting", "FootingOfOpenFile", "Empty", "WriteAll", "CloseWritten"},
       {"GiveRights"}},
      {"an empty file is never emptied", {}, Before::Empty, {"OpenExisting", "WriteAll"}, {"Empty", "GiveRights"}},
      {"a new file that meets the source is removed, untouched",
       {.destination_meets_source = true},
       Before::Missing,
       {"CreateNew", "FootingOfOpenFile", "StillNames", "Remove"},
       {"GiveRights", "Empty", "WriteAll", "Read"}},
      {"an existing file that meets the source is left as it is",
       {.destination_meets_source = true},
       Before::HoldingData,
       {"OpenExisting", "FootingOfOpenFile"},
       {"StillNames", "Remove", "Empty", "WriteAll", "Read"}},
      {"a source whose facts cannot be had opens nothing for writing",
       {.source_facts_fail = true},
       Before::HoldingData,
       {"OpenForReading", "Facts"},
       {"CreateNew", "OpenExisting", "WriteAll"}},
      {"a device that cannot tell its capacity opens nothing for writing",
       {.source_says = NoCapacity},
       Before::HoldingData,
       {"OpenForReading", "Facts"},
       {"CreateNew", "OpenExisting", "WriteAll"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed anew for each row: a "copy" left by an earlier row would turn a Missing destination
    // into an existing one.
    ScratchFolder folder;
    WriteFile(folder / "source", "the source's bytes");
    if (c.destination != Before::Missing) {
      WriteFile(folder / "copy", c.destination == Before::HoldingData ? "old bytes" : "");
    }
    ScriptedFiles files(c.script, folder / "output");
    NativeFile source;
    ASSERT_TRUE(OpenSource(files, folder / "source", source).ok());
    Watcher watcher(false);
    // The status is not looked at, as rows end in success, refusal and failure alike and only the
    // calls count here.
    static_cast<void>(ShiftCopy(files, std::move(source), folder / "copy", watcher));
    // Holds the calls of OpenSource too, made on the same object, which is why rows can begin with
    // OpenForReading. It is a reference, so files must outlive it.
    const std::vector<std::string>& calls = files.calls();
    std::string made;
    for (const std::string& call : calls) made += call + " ";
    SCOPED_TRACE("calls: " + made);
    for (std::size_t i = 0; i < c.in_order.size(); ++i) {
      const std::size_t at = FirstOf(calls, c.in_order[i]);
      EXPECT_LT(at, calls.size()) << c.in_order[i] << " never came";
      if (i > 0) {
        // Only first occurrences are compared. A missing call has the position calls.size(), past
        // any call made, so it is reported just once, as never having come. If the one before it
        // is missing instead, this check fails too, since no position exceeds calls.size().
        EXPECT_GT(at, FirstOf(calls, c.in_order[i - 1])) << c.in_order[i] << " came too early";
      }
    }
    for (const std::string& call : c.never) EXPECT_EQ(FirstOf(calls, call), calls.size()) << call << " came";
  }
}

}  // namespace
