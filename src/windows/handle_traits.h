#pragma once

// A file as Windows names it: a HANDLE.
using NativeHandle = void*;

struct HandleTraits {
  using Handle = NativeHandle;
  static constexpr Handle Invalid() { return nullptr; }
  // Neither null nor INVALID_HANDLE_VALUE.
  static bool IsValid(Handle handle);
  static int Close(Handle handle);
};
