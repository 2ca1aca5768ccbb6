#pragma once

#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <string>

// Tells why this process cannot give a child a private mount namespace, or
// returns an empty string when it can.
std::string WhyNoMountNamespace();

// Tells why device cannot be mounted as a file system of type on target,
// with these options, in a private mount namespace, or returns an empty
// string when it can.
std::string WhyNoMount(const std::string& device, const std::string& type, const std::string& target,
                       const std::string& options = "");

// Tells why mount_point cannot be taken away in a private mount namespace
// (as a container or a chroot without it has none), or returns an empty
// string when it can.
std::string WhyNoUnmount(const std::string& mount_point);

// In a child: mount device as type on target with these options, or end the child.
void Mount(const std::string& device, const std::string& type, const std::string& target,
           const std::string& options = "");

// Tells whether path exists once device is mounted as type on target, in a
// private mount namespace of a child's; true also when that mount cannot be
// made, so that a test that expects nothing there fails.
bool ExistsOnMount(const std::string& device, const std::string& type, const std::string& target,
                   const std::string& path);

// In a child: enter a private mount namespace, so that mounts made in it are
// seen by nothing else. Ends the child when that fails.
void EnterPrivateMountNamespace();

// In a child: make statmount(2) fail with EPERM, as a container runtime's
// seccomp profile and a kernel before 6.8 (ENOSYS) refuse it. Ends the
// child when the filter cannot be set.
void RefuseStatmount();

// A process that holds mounts in a mount namespace of its own until it is
// ended, so that they are reached only through its /proc/PID/root, or by a
// child that enters its namespace.
class MountHolder {
 public:
  // mount runs in the holder's new namespace, and ends it where it fails.
  explicit MountHolder(const std::function<void()>& mount);
  ~MountHolder();
  MountHolder(const MountHolder&) = delete;
  MountHolder& operator=(const MountHolder&) = delete;

  // Its root, under which its mounts are seen; empty where it did not get them.
  std::string root() const;
  // In a child: enter the holder's mount namespace, or end the child.
  void Enter() const;

 private:
  void Stop();
  pid_t child_ = -1;
};

// Waits until process pid runs the program at path, its exec done, as its
// /proc/PID/exe tells of any architecture. Returns false if it ended or did
// not get there within ten seconds.
bool WaitUntilRunning(pid_t pid, const std::string& path);

// Waits until process pid sleeps in one of the system calls numbers names.
// Returns false if it ended or did not get there within ten seconds.
bool WaitUntilInSystemCall(pid_t pid, std::initializer_list<long> numbers);

// Waits as above until process pid sleeps in pselect, by whichever number
// its architecture gives the call.
bool WaitUntilInPselect(pid_t pid);
