#pragma once

// What a call on a file came to: done, or the failure, as the copy's rules
// tell failures apart. The system's own code (errno, GetLastError) stays
// with it, for a message or a test to name; each platform maps its codes
// into kinds once, in FailureOf.
struct Status {
  enum Kind { Done, NotFound, Denied, IsDirectory, ReadOnly, Exists, Unsupported, Interrupted, Failed };

  // A refusal of the command's own, which no system code stands for.
  static Status Refused(Kind kind) { return {.kind = kind, .system_code = 0}; }

  bool ok() const { return kind == Done; }

  Kind kind = Done;
  int system_code = 0;
};

// The failure that the system reported with code.
Status FailureOf(int system_code);
