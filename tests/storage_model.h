#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A machine drawn at random, with the truth of where its files' bytes lie:
// whole disks, partitioned or not, under device-mapper maps, md mirrors and
// loop devices over image files or other devices; ext4 (its journal inside
// or on a device of its own), xfs (with a log device or not), btrfs over one
// or two devices and tmpfs on them; folders bound elsewhere; overlays of
// several lower layers and an upper one; and, as a container sees it, a root
// whose layers lie outside its mount namespace. Every byte of every file is
// placed on a base store (a disk, or a tmpfs's memory), so that the truth
// of whether writing one name changes what another reads is a question of
// shared bytes, asked of nothing the command is asked of.
struct ModelMachine {
  // The machine as tests/machines records it (see recorded_machine.h).
  std::string recorded;

  // Bytes of a store. A file system's own records (its metadata, its
  // journal) are marked with it: a write through that file system keeps
  // them whole for every file of it, a write from anywhere else does not.
  struct Span {
    int store = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    int records_of = -1;
  };

  // A name a copy may read or write: an existing file or device, or a new
  // file's name in a folder.
  struct Name {
    std::string name;
    bool exists = true;
    // What reading the name reads and rests on, and what writing it (or
    // making it) writes: the file's bytes and its file system's records,
    // those of any file system an image of it is in, the free space a new
    // file takes, and for a name an overlay shows from below, the name in
    // its upper layer that a copy-up makes.
    std::vector<Span> read;
    std::vector<Span> written;
    // The facts recorded do not show where its bytes lie (a loop device
    // whose driver could not be asked, a layer outside the namespace).
    bool facts_short = false;
    // A device, a file a loop device may read, and a name whose file system
    // names none of its devices (ZFS): which devices (or images) hold the
    // last, the facts do not show of the others.
    bool device = false;
    bool may_be_image = false;
    bool on_unnamed_devices = false;
  };
  std::vector<Name> names;
};

// Whether writing destination could change a byte of what source reads.
bool Changes(const ModelMachine::Name& destination, const ModelMachine::Name& source);

// The machine that seed draws, with the facts root gets where as_root (the
// loop driver's answers, the devices' bytes), else an ordinary user's.
ModelMachine RandomMachine(std::uint64_t seed, bool as_root);
