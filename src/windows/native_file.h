#pragma once

#include <utility>

// A file as this platform names it (a HANDLE), and its owner.
using NativeHandle = void*;

// Owns one handle and closes it exactly once.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(NativeHandle handle) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~UniqueHandle() { Close(); }

  NativeHandle get() const { return handle_; }
  // Neither null nor INVALID_HANDLE_VALUE.
  bool valid() const;

  // Closes the handle; it is released either way. Returns 0 or the system's
  // error code of the failed close.
  int Close();

 private:
  NativeHandle handle_ = nullptr;
};

using NativeFile = UniqueHandle;
