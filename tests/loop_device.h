#pragma once

#include <string>

#include "native_file.h"

// A loop device over a file, detached again at the end. Every test that
// needs one takes it here, so that tests running side by side never race
// for the same free device.
class LoopDevice {
 public:
  // Partitioned: read-write, and partitions may be added over it.
  enum Access { ReadWrite, ReadOnly, Partitioned };

  // Leaves path() empty, with the reason in why_not(), when the machine
  // cannot make one (no root, no loop support, no device free).
  explicit LoopDevice(const std::string& backing_file, Access access = ReadWrite);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& path() const { return path_; }
  const std::string& why_not() const { return why_not_; }

 private:
  NativeFile device_;
  std::string path_;
  std::string why_not_;
};
