#pragma once

// A stand-in for the file system: the system's own files, with the calls
// that a script names failing or answering otherwise, so that a rule is
// seen to hold where the real system would rarely fail. Every call is
// recorded (see forwarding_files.h).
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "file_system.h"
#include "forwarding_files.h"

// What the stand-in does otherwise than the system.
struct Script {
  // Each read gives at most this many bytes; 0 for as many as asked.
  std::size_t read_limit = 0;
  // The first reads are interrupted by a signal, this many of them.
  int interrupted_reads = 0;
  // The source ends after this many bytes, whatever its size says.
  std::optional<std::size_t> source_ends_at;
  // The user may not both read and write the source.
  bool source_denied = false;
  // What the source says it is, in place of what it is.
  std::optional<FileFacts> source_says;
  // The source's facts cannot be had.
  bool source_facts_fail = false;
  // The destination says it is a regular file, but not how big.
  bool destination_size_unknown = false;
  // The destination's facts cannot be had.
  bool destination_facts_fail = false;
  // A write that would take the destination past this byte writes up to it, then fails.
  std::optional<std::size_t> write_fails_at;
  // The destination's close, or standard output's finish, reports a failure.
  bool finish_fails = false;
  // Giving a made destination its rights fails so.
  std::optional<Status::Kind> give_rights_fails;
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

class ScriptedFiles final : public ForwardingFiles {
 public:
  explicit ScriptedFiles(Script script, std::string output) : script_(script), output_(std::move(output)) {}

  Status MayReadAndWrite(const std::string& name) override {
    const Status checked = ForwardingFiles::MayReadAndWrite(name);
    return script_.source_denied ? Status{.kind = Status::Denied} : checked;
  }
  Status OpenForReading(const std::string& name, NativeFile& file) override {
    const Status opened = ForwardingFiles::OpenForReading(name, file);
    source_ = file.get();
    return opened;
  }
  // The last step of opening the source: what comes after is the copy's.
  Status LetReadsWait(NativeHandle file) override {
    source_opened_ = true;
    return ForwardingFiles::LetReadsWait(file);
  }
  Status Facts(NativeHandle file, FileFacts& facts) override {
    const Status found = ForwardingFiles::Facts(file, facts);
    if (file == source_ && source_opened_ && script_.source_facts_fail) return Failed();
    if (file == source_ && script_.source_says) facts = *script_.source_says;
    if (file != source_ && script_.destination_facts_fail) return Failed();
    if (file != source_ && script_.destination_size_unknown) facts.size.reset();
    if (file != source_ && script_.destination_is_terminal) facts.kind = FileKind::Terminal;
    return found;
  }
  Status OpenExisting(const std::string& name, const CopyRights& rights, NativeFile& file) override {
    if (script_.interrupted_opens > 0) {
      --script_.interrupted_opens;
      Record("OpenExisting");
      return {.kind = Status::Interrupted};
    }
    if (script_.break_before_open) {
      script_.break_before_open = false;
      ::raise(SIGINT);
    }
    return ForwardingFiles::OpenExisting(name, rights, file);
  }
  Status GiveRights(NativeHandle file, const CopyRights& rights) override {
    const Status given = ForwardingFiles::GiveRights(file, rights);
    return script_.give_rights_fails ? Status{.kind = *script_.give_rights_fails} : given;
  }
  // Standard output is a file of the test's, so that the test's own stays as it is.
  NativeHandle StandardOutput() override {
    Record("StandardOutput");
    if (!output_file_.valid()) {
      std::string made;
      NativeFileSystem().CreateNew(output_, CopyRights{.mode = 0600, .access_list = std::nullopt}, output_file_, made);
    }
    return output_file_.get();
  }
  std::vector<Footing> FootingOfOpenFile(NativeHandle file) override {
    std::vector<Footing> footing = ForwardingFiles::FootingOfOpenFile(file);
    if (script_.destination_meets_source) return {Footing{.storage = {.file = 1}, .whole = true}};
    return footing;
  }
  ReadResult Read(NativeHandle file, std::span<std::byte> buffer) override {
    return Scripted("Read", buffer, [&](std::span<std::byte> wanted) { return ForwardingFiles::Read(file, wanted); });
  }
  ReadResult ReadUnlessBroken(NativeHandle file, std::span<std::byte> buffer) override {
    if (script_.break_before_wait) {
      script_.break_before_wait = false;
      ::raise(SIGINT);
    }
    return Scripted("ReadUnlessBroken", buffer,
                    [&](std::span<std::byte> wanted) { return ForwardingFiles::ReadUnlessBroken(file, wanted); });
  }
  Status WriteAll(NativeHandle file, std::span<const std::byte> bytes) override {
    if (script_.write_fails_at && written_ + bytes.size() > *script_.write_fails_at) {
      static_cast<void>(ForwardingFiles::WriteAll(file, bytes.first(*script_.write_fails_at - written_)));
      return Failed();
    }
    written_ += bytes.size();
    return ForwardingFiles::WriteAll(file, bytes);
  }
  Status CloseWritten(NativeFile file) override {
    const Status closed = ForwardingFiles::CloseWritten(std::move(file));
    return script_.finish_fails ? Failed() : closed;
  }
  Status FinishStandardOutput() override {
    Record("FinishStandardOutput");
    const int closed = output_file_.Close();
    return script_.finish_fails || closed != 0 ? Failed() : Status{};
  }

 private:
  static Status Failed() { return {.kind = Status::Failed}; }

  // A read (the call named) as the script shapes it, made by read.
  template <typename Reader>
  ReadResult Scripted(const char* call, std::span<std::byte> buffer, Reader read) {
    if (script_.interrupted_reads > 0) {
      --script_.interrupted_reads;
      Record(call);
      return {ReadResult::Interrupted, 0};
    }
    if (script_.read_limit > 0 && buffer.size() > script_.read_limit) buffer = buffer.first(script_.read_limit);
    if (script_.source_ends_at) {
      if (read_ >= *script_.source_ends_at) {
        Record(call);
        return {ReadResult::End, 0};
      }
      buffer = buffer.first(std::min(buffer.size(), *script_.source_ends_at - read_));
    }
    const ReadResult result = read(buffer);
    if (result.kind == ReadResult::Data) read_ += result.count;
    return result;
  }

  Script script_;
  std::string output_;
  NativeFile output_file_;
  NativeHandle source_ = HandleTraits::Invalid();
  bool source_opened_ = false;
  std::size_t read_ = 0;
  std::size_t written_ = 0;
};
