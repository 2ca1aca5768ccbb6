#pragma once

// A stand-in for the file system: the system's own files, with the calls
// that a script names failing or answering otherwise, so that a rule is
// seen to hold where the real system would rarely fail.
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "file_system.h"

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
  // The source says it is a block device, but not how big.
  bool source_capacity_unknown = false;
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
  // A break request comes just before the destination is first opened,
  // after the copy last asked for one.
  bool break_before_open = false;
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
  int LetReadsWait(NativeHandle file) override {
    source_opened_ = true;
    return system_.LetReadsWait(file);
  }
  int Facts(NativeHandle file, FileFacts& facts) override {
    if (file == source_ && source_opened_ && script_.source_facts_fail) return system_.ErrorOf(Refusal::ReadOnly);
    const int found = system_.Facts(file, facts);
    if (file == source_ && script_.source_has_no_size) facts = {.kind = FileKind::Pipe};
    if (file == source_ && script_.source_capacity_unknown) facts = {.kind = FileKind::BlockDevice};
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
    if (script_.break_before_open) {
      script_.break_before_open = false;
      ::raise(SIGINT);
    }
    return system_.OpenDestination(name, rights, file, made);
  }
  int Interrupted() override { return system_.Interrupted(); }
  void GiveRights(NativeHandle file, const CopyRights& rights) override { system_.GiveRights(file, rights); }
  bool StillNames(const std::string& name, NativeHandle file) override { return system_.StillNames(name, file); }
  int Remove(const std::string& name) override { return system_.Remove(name); }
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
  void Close(NativeFile file) override { system_.Close(std::move(file)); }
  int CloseWritten(NativeFile file) override {
    const int closed = system_.CloseWritten(std::move(file));
    return script_.finish_fails ? system_.ErrorOf(Refusal::ReadOnly) : closed;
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
