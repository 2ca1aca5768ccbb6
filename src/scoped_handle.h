#pragma once

#include <utility>

// Owns one handle of a kind that Traits describes, and closes it exactly
// once. Traits gives the kind's Handle type, its Invalid() value, IsValid(h),
// and Close(h), which returns 0 or the system's error code of a failed close.
template <typename Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  ScopedHandle() = default;
  explicit ScopedHandle(Handle handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(std::exchange(other.handle_, Traits::Invalid())) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, Traits::Invalid());
    }
    return *this;
  }
  // A handle nobody closed on purpose was only read or already failed, so
  // there is nothing left to hear from its close.
  ~ScopedHandle() { Close(); }

  Handle get() const { return handle_; }
  bool valid() const { return Traits::IsValid(handle_); }

  // Closes the handle; it is released either way. Returns 0 or the system's
  // error code of the failed close.
  int Close() {
    if (!valid()) return 0;
    return Traits::Close(std::exchange(handle_, Traits::Invalid()));
  }

 private:
  Handle handle_ = Traits::Invalid();
};
