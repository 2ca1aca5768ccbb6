#pragma once

#include <string_view>

// What qemu-user, which runs the tests of a build for another architecture,
// does not do as a kernel of that architecture would. A test that needs one
// skips in that build alone, with the reason WhyNotEmulated gives.
enum class EmulatorGap {
  // Every btrfs ioctl fails (ENOSYS or ENOTTY), so the command cannot tell
  // which devices a btrfs volume rests on.
  BtrfsIoctls,
  // prctl refuses a seccomp filter, which would meet the emulator's own calls.
  SeccompFilters,
  // /proc/PID/syscall tells the host's calls the emulator makes, by the host's numbers.
  ProcessSystemCalls,
  // Without execveat, a program is started from a descriptor through /proc/self/fd.
  ExecveatWithoutProc,
  // The new mount API (fsopen, fsconfig, fsmount) is not passed on by every version.
  MountApi,
  // A signal that dumps core makes the emulator write a line of its own to the terminal.
  CoreDumpLine,
  // statx tells no file's mount ID (qemu-user before 8.0), so a mount of
  // another process's namespace cannot be found in that process's table.
  MountIds,
};

inline constexpr bool Emulated = BRIMUL_TESTS_EMULATED != 0;

// Why a test that needs what gap names cannot run in this build, or empty
// where the tests run on the kernel itself.
constexpr std::string_view WhyNotEmulated(EmulatorGap gap) {
  if (!Emulated) return "";
  switch (gap) {
    case EmulatorGap::BtrfsIoctls:
      return "qemu-user does not translate btrfs's ioctls";
    case EmulatorGap::SeccompFilters:
      return "qemu-user takes no seccomp filter";
    case EmulatorGap::ProcessSystemCalls:
      return "under qemu-user, /proc/PID/syscall tells the host's system calls";
    case EmulatorGap::ExecveatWithoutProc:
      return "qemu-user without execveat starts a program from a descriptor through /proc";
    case EmulatorGap::MountApi:
      return "qemu-user does not pass the new mount API on";
    case EmulatorGap::CoreDumpLine:
      return "qemu-user writes a line to the terminal as a signal that dumps core ends a program";
    case EmulatorGap::MountIds:
      return "qemu-user before 8.0 tells no file's mount ID";
  }
  return "";
}
