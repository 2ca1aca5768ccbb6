#pragma once

// A file system that hands every call on to another, the system's own unless
// told otherwise, and records each call's name in order, so that a test can
// check the order of the copy's steps. A stand-in derives from it and
// overrides only the calls it changes, calling on here for the rest.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "file_system.h"

class ForwardingFiles : public FileSystem {
 public:
  explicit ForwardingFiles(FileSystem& target = NativeFileSystem()) : target_(target) {}

  // The name of every call so far, in order.
  const std::vector<std::string>& calls() const { return calls_; }

  Status MayReadAndWrite(const std::string& name) override {
    Record("MayReadAndWrite");
    return target_.MayReadAndWrite(name);
  }
  Status OpenForReading(const std::string& name, NativeFile& file) override {
    Record("OpenForReading");
    return target_.OpenForReading(name, file);
  }
  Status LetReadsWait(NativeHandle file) override {
    Record("LetReadsWait");
    return target_.LetReadsWait(file);
  }
  Status Facts(NativeHandle file, FileFacts& facts) override {
    Record("Facts");
    return target_.Facts(file, facts);
  }
  FileRights RightsOf(NativeHandle source, const FileFacts& facts) override {
    Record("RightsOf");
    return target_.RightsOf(source, facts);
  }
  std::uint32_t Umask() override {
    Record("Umask");
    return target_.Umask();
  }
  Status CreateNew(const std::string& name, const CopyRights& rights, NativeFile& file, std::string& made) override {
    Record("CreateNew");
    return target_.CreateNew(name, rights, file, made);
  }
  Status OpenExisting(const std::string& name, const CopyRights& rights, NativeFile& file) override {
    Record("OpenExisting");
    return target_.OpenExisting(name, rights, file);
  }
  Status GiveRights(NativeHandle file, const CopyRights& rights) override {
    Record("GiveRights");
    return target_.GiveRights(file, rights);
  }
  bool StillNames(const std::string& name, NativeHandle file) override {
    Record("StillNames");
    return target_.StillNames(name, file);
  }
  Status Remove(const std::string& name) override {
    Record("Remove");
    return target_.Remove(name);
  }
  Status Empty(NativeHandle file) override {
    Record("Empty");
    return target_.Empty(file);
  }
  void TunePipe(NativeHandle pipe) override {
    Record("TunePipe");
    target_.TunePipe(pipe);
  }
  NativeHandle StandardOutput() override {
    Record("StandardOutput");
    return target_.StandardOutput();
  }
  std::vector<Footing> FootingOfOpenFile(NativeHandle file) override {
    Record("FootingOfOpenFile");
    return target_.FootingOfOpenFile(file);
  }
  ReadResult Read(NativeHandle file, std::span<std::byte> buffer) override {
    Record("Read");
    return target_.Read(file, buffer);
  }
  ReadResult ReadUnlessBroken(NativeHandle file, std::span<std::byte> buffer) override {
    Record("ReadUnlessBroken");
    return target_.ReadUnlessBroken(file, buffer);
  }
  Status WriteAll(NativeHandle file, std::span<const std::byte> bytes) override {
    Record("WriteAll");
    return target_.WriteAll(file, bytes);
  }
  void Close(NativeFile file) override {
    Record("Close");
    target_.Close(std::move(file));
  }
  Status CloseWritten(NativeFile file) override {
    Record("CloseWritten");
    return target_.CloseWritten(std::move(file));
  }
  Status FinishStandardOutput() override {
    Record("FinishStandardOutput");
    return target_.FinishStandardOutput();
  }

 protected:
  // For a call that a stand-in makes in its own way, without handing it on.
  void Record(const char* call) { calls_.emplace_back(call); }

 private:
  FileSystem& target_;
  std::vector<std::string> calls_;
};
