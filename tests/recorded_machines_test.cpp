// The walk's decisions on machines that cannot be built where the tests
// run, handed to it as their tables stand (tests/machines/): an encrypted
// LVM laptop on NVMe, md RAID1, a Raspberry Pi's SD card, a ZFS pool beside
// an NFS mount, an overlay whose layers lie on two file systems, two maps
// of one partition, a loop device attached in another mount namespace, a
// FUSE view in a chroot, a USB stick that ntfs-3g serves, Docker's and
// Podman's containers, a Kubernetes pod, an LXC container with lxcfs.
// Everyday copies must be made; a copy onto what holds the source must be
// refused, both ways.
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "recorded_machine.h"
#include "shrink_machine.h"
#include "test_files.h"
#include "walk.h"

namespace {

// One copy to decide on. The name is the label shown when the row fails, and refused is the
// verdict expected.
struct MachineRow {
  const char* name;
  std::string source;
  std::string destination;
  bool refused;
};

// Each row of rows, as the command decides it on machine.
void ExpectEachRow(SystemFacts& machine, const std::vector<MachineRow>& rows) {
  for (const MachineRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(RefusedOn(machine, row.source, row.destination), row.refused);
  }
}

// A recorded machine and the copies tried on it. The file is a name within MACHINES_FOLDER, not a
// full path.
struct Machine {
  const char* file;
  std::vector<MachineRow> rows;
};

TEST(RecordedMachines, EverydayCopiesAreMadeAndNoneOntoWhatHoldsTheSource) {
  const std::vector<Machine> machines = {
      {"laptop_luks_on_lvm_on_nvme.machine",
       {
           {"a file of home to a new file beside it", "/home/ana/notes.txt", "/home/ana/notes.copy", false},
           {"a file of home to another of home", "/home/ana/notes.txt", "/home/ana/old.txt", false},
           {"two files whose numbers differ above 32 bits", "/home/ana/low.dat", "/home/ana/high.dat", false},
           {"a file whose number is past 32 bits to itself", "/home/ana/low.dat", "/home/ana/low.dat", true},
           {"a file of home to the root's file system", "/home/ana/notes.txt", "/etc/notes", false},
           {"a file of home to /boot", "/home/ana/notes.txt", "/boot/notes", false},
           {"a file of home to the EFI partition", "/home/ana/notes.txt", "/boot/efi/notes", false},
           {"a file of home to the tmpfs", "/home/ana/notes.txt", "/tmp/x", false},
           {"the kernel in /boot to home", "/boot/vmlinuz-6.1.0-28-amd64", "/home/ana/vmlinuz", false},
           {"a file of the root to the logical volume of home", "/etc/hosts", "/dev/dm-2", false},
           {"the EFI partition to an image in home", "/dev/nvme0n1p1", "/home/ana/efi.img", false},
           {"a file of home to its LUKS volume", "/home/ana/notes.txt", "/dev/mapper/home_crypt", true},
           {"a file of home to the logical volume under it", "/home/ana/notes.txt", "/dev/dm-2", true},
           {"a file of home to the partition under it", "/home/ana/notes.txt", "/dev/nvme0n1p3", true},
           {"a file of home to the disk", "/home/ana/notes.txt", "/dev/nvme0n1", true},
           {"the partition under home to a new file of home", "/dev/nvme0n1p3", "/home/ana/disk.img", true},
           {"the logical volume under the root to a new file of the root", "/dev/dm-0", "/root.img", true},
           {"the kernel in /boot to its partition", "/boot/vmlinuz-6.1.0-28-amd64", "/dev/nvme0n1p2", true},
       }},
      {"server_md_raid1.machine",
       {
           {"a file to a new file beside it", "/srv/site.tar", "/srv/site.copy", false},
           {"a file to another", "/srv/site.tar", "/srv/old.tar", false},
           {"a file to a swap partition", "/srv/site.tar", "/dev/sda2", false},
           {"a file to the array", "/srv/site.tar", "/dev/md0", true},
           {"a file to the first member", "/srv/site.tar", "/dev/sda1", true},
           {"a file to the second member", "/srv/site.tar", "/dev/sdb1", true},
           {"a file to a disk of the array", "/srv/site.tar", "/dev/sdb", true},
           {"a member to a new file on the array", "/dev/sdb1", "/srv/member.img", true},
       }},
      {"raspberry_pi_sd_card.machine",
       {
           {"a photo to a new file beside it", "/home/pi/photo.jpg", "/home/pi/photo.copy", false},
           {"a photo to another", "/home/pi/photo.jpg", "/home/pi/older.jpg", false},
           {"a photo to the firmware partition", "/home/pi/photo.jpg", "/boot/firmware/photo", false},
           {"the firmware partition to an image of it", "/dev/mmcblk0p1", "/home/pi/firmware.img", false},
           {"a photo to the root partition", "/home/pi/photo.jpg", "/dev/mmcblk0p2", true},
           {"a photo to the card", "/home/pi/photo.jpg", "/dev/mmcblk0", true},
           {"the root partition to an image on it", "/dev/mmcblk0p2", "/home/pi/root.img", true},
           {"the card to an image on it", "/dev/mmcblk0", "/home/pi/card.img", true},
       }},
      {"docker_container.machine",
       {
           {"a file of the root to another", "/data/a", "/data/b", false},
           {"a file of the root to a new file", "/data/a", "/data/new", false},
           {"a file of the root to a new file in another folder", "/data/a", "/tmp/a", false},
           {"a file of the root to the shared memory", "/data/a", "/dev/shm/a", false},
           {"a file of the root to the volume", "/data/a", "/work/out.csv", false},
           {"a file of the volume to the root", "/work/in.csv", "/data/in.csv", false},
           {"a file bound from the host to the root", "/etc/hosts", "/data/hosts", false},
           {"a file of the root onto its file in the host's upper layer", "/data/a", "/mnt/upper/data/a", true},
           {"its file in the host's upper layer onto it", "/mnt/upper/data/a", "/data/a", true},
       }},
      // Where nothing places the maps on their partition, two maps of it may
      // overlap.
      {"two_maps_of_one_partition.machine",
       {
           {"a file of the first map's file system to another of it", "/data/a", "/data/b", false},
           {"a file of the first map's file system to the root's", "/data/a", "/home/copy", false},
           {"a file of the first map's file system to the second map", "/data/a", "/dev/dm-1", true},
           {"the second map to a new file of the first's file system", "/dev/dm-1", "/data/copy", true},
           {"a file of the root to the second map", "/home/notes.txt", "/dev/dm-1", false},
       }},
      // sysfs's name of a loop device's image is no identity: without its
      // driver, the image may be any file, though none still to be made.
      {"loop_attached_in_another_namespace.machine",
       {
           {"a file of the image to another of it", "/mnt/image/inside", "/mnt/image/other", false},
           {"a file of the image to a new file", "/mnt/image/inside", "/home/copy", false},
           {"a file of the image onto the image", "/mnt/image/inside", "/srv/images/disk.img", true},
           {"a file of the image onto the file its name leads to here", "/mnt/image/inside", "/images/disk.img", true},
           {"a file of the image onto another file", "/mnt/image/inside", "/home/notes.txt", true},
           {"the image onto a file of it", "/srv/images/disk.img", "/mnt/image/other", true},
           {"a file of the root to a new file of the image", "/home/notes.txt", "/mnt/image/new", true},
           {"a file of the root to another of it", "/home/notes.txt", "/home/copy", false},
       }},
      // lxcfs serves from the host's PID namespace: its files may be any
      // file or device, though none still to be made.
      {"lxc_container_with_lxcfs.machine",
       {
           {"lxcfs's meminfo to a new file", "/proc/meminfo", "/root/meminfo", false},
           {"lxcfs's uptime to a new file", "/proc/uptime", "/root/uptime", false},
           {"a file of the root to another of it", "/root/notes.txt", "/root/meminfo.old", false},
           {"lxcfs's meminfo onto a file of the root", "/proc/meminfo", "/root/meminfo.old", true},
       }},
      {"kubernetes_pod.machine",
       {
           {"a file of the root to a new file of the emptyDir", "/app/model.bin", "/data/model.bin", false},
           {"a file of the emptyDir to a new file of the root", "/data/part-1.csv", "/app/part-1.csv", false},
           {"a file of the root onto a file of the emptyDir", "/app/server.py", "/data/part-2.csv", false},
           {"a file of the emptyDir onto a file of the root", "/data/part-2.csv", "/app/model.bin", false},
           {"the configMap's file to the emptyDir", "/config/app.yaml", "/data/app.yaml", false},
           {"the token to the emptyDir", "/var/run/secrets/kubernetes.io/serviceaccount/token", "/data/token", false},
           {"the hosts file kubelet binds in to the root", "/etc/hosts", "/app/hosts", false},
           {"a file of the emptyDir to another of it", "/data/part-1.csv", "/data/part-2.csv", false},
           {"a file of the emptyDir onto its name at its other path", "/data/part-1.csv", "/cache/part-1.csv", true},
           {"its name at the other path onto it", "/cache/part-1.csv", "/data/part-1.csv", true},
       }},
      // ntfs-3g serves the stick from its partition, which it holds open.
      {"usb_ntfs_disk.machine",
       {
           {"a file of the stick to a new file of home", "/media/ana/USB/photo.jpg", "/home/ana/copy.jpg", false},
           {"a file of the stick onto a file of home", "/media/ana/USB/photo.jpg", "/home/ana/photo.jpg", false},
           {"a file of home to a new file of the stick", "/home/ana/notes.txt", "/media/ana/USB/notes.txt", false},
           {"a file of home onto a file of the stick", "/home/ana/notes.txt", "/media/ana/USB/report.pdf", false},
           {"a file of the stick to another of it", "/media/ana/USB/photo.jpg", "/media/ana/USB/report.pdf", false},
           {"a file of the stick onto its partition", "/media/ana/USB/photo.jpg", "/dev/sdb1", true},
           {"a file of the stick onto the stick", "/media/ana/USB/photo.jpg", "/dev/sdb", true},
           {"the partition to a new file of the stick", "/dev/sdb1", "/media/ana/USB/image", true},
       }},
      // Where no FUSE server can be seen, what a FUSE file system reads may
      // be any file or device, though none still to be made.
      {"bindfs_view_in_a_chroot.machine",
       {
           {"a file of the view to a new file", "/view/a", "/home/copy", false},
           {"a file of the view to another of it", "/view/a", "/view/b", false},
           {"a file of the view onto a file of the root", "/view/a", "/home/notes.txt", true},
           {"a file of the view onto the disk", "/view/a", "/dev/sda", true},
           {"a file of the root to a new file of the view", "/home/notes.txt", "/view/copy", true},
       }},
      // ZFS names no device, so its files may rest on any device; NFS's
      // rest on another machine.
      {"zfs_pool_and_nfs.machine",
       {
           {"a file of the dataset to another of it", "/tank/home/a", "/tank/home/b", false},
           {"a file of the dataset to a new file of it", "/tank/home/a", "/tank/home/c", false},
           {"a file of the dataset to a new file of the root", "/tank/home/a", "/srv/a", false},
           {"a file of the root to a new file of the dataset", "/srv/site.tar", "/tank/home/site.tar", false},
           {"an NFS file to the pool's partition", "/net/report.pdf", "/dev/sdb1", false},
           {"an NFS file onto a file of the root", "/net/report.pdf", "/srv/site.tar", false},
           {"a file of the dataset to the pool's partition", "/tank/home/a", "/dev/sdb1", true},
           {"a file of the dataset to a disk", "/tank/home/a", "/dev/sda", true},
           {"the pool's partition to a file of the dataset", "/dev/sdb1", "/tank/home/a", true},
           {"a file of the dataset onto a file of the root", "/tank/home/a", "/srv/site.tar", false},
       }},
      {"overlay_layers_on_two_file_systems.machine",
       {
           {"a lower file to a file of its name elsewhere", "/home/pi/ov/merged/readme", "/home/pi/readme", false},
           {"that file to the lower file", "/home/pi/readme", "/home/pi/ov/merged/readme", false},
           {"a copied-up file to a file of its name elsewhere", "/home/pi/ov/merged/todo", "/home/pi/todo", false},
           {"a file made in the overlay to a file of its name elsewhere", "/home/pi/ov/merged/notes", "/home/pi/notes",
            false},
           {"a lower file to a new file in the upper layer", "/home/pi/ov/merged/readme", "/home/pi/ov/upper/other",
            false},
           {"a lower file to its layer's file", "/home/pi/ov/merged/readme", "/run/base/readme", true},
           {"a lower file to the upper file a copy-up makes", "/home/pi/ov/merged/readme", "/home/pi/ov/upper/readme",
            true},
           {"a copied-up file to its upper file", "/home/pi/ov/merged/todo", "/home/pi/ov/upper/todo", true},
           {"the upper file to its copied-up file", "/home/pi/ov/upper/todo", "/home/pi/ov/merged/todo", true},
           {"a file made in the overlay to its upper file", "/home/pi/ov/merged/notes", "/home/pi/ov/upper/notes",
            true},
       }},
      {"podman_container.machine",
       {
           {"a file of the root to another", "/data/a", "/data/b", false},
           {"a file of the root to a new file", "/data/a", "/data/new", false},
           {"a file of the root to the volume", "/data/a", "/work/out.csv", false},
           {"a file of the volume to the root", "/work/in.csv", "/data/in.csv", false},
           {"a file of the volume to a new file of it", "/work/in.csv", "/work/out.csv", false},
           {"a file bound from the host to the root", "/etc/hosts", "/data/hosts", false},
           {"a file of the root onto its file in the host's upper layer", "/data/a", "/mnt/upper/data/a", true},
           {"its file in the host's upper layer onto it", "/mnt/upper/data/a", "/data/a", true},
           {"a file of the volume onto the disk under it", "/work/in.csv", "/dev/nvme0n1", true},
           {"the disk onto a file of the volume", "/dev/nvme0n1", "/work/in.csv", true},
       }},
  };
  for (const Machine& machine : machines) {
    SCOPED_TRACE(machine.file);
    RecordedMachine recorded = RecordedMachine::FromFile(std::string(MACHINES_FOLDER) + "/" + machine.file);
    ExpectEachRow(recorded, machine.rows);
  }
}

// The laptop as an ordinary user reads it: device-mapper does not tell
// where each logical volume lies, but LVM's maps' identities in sysfs say
// that LVM made them, and it keeps each on extents of its own.
TEST(RecordedMachines, LogicalVolumesLieApartAsAnOrdinaryUserSeesThem) {
  const std::string path = std::string(MACHINES_FOLDER) + "/laptop_luks_on_lvm_on_nvme.machine";
  std::istringstream lines(ReadFile(path));
  std::string without_tables;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("dmtable ")) without_tables += line + "\n";
  }
  RecordedMachine recorded(without_tables, path + ", without its device-mapper tables");
  const std::vector<MachineRow> rows = {
      {"a file of home to the root's file system", "/home/ana/notes.txt", "/etc/notes", false},
      {"a file of the root to the logical volume of home", "/etc/hosts", "/dev/dm-2", false},
      {"a file of home to the logical volume under it", "/home/ana/notes.txt", "/dev/dm-2", true},
      {"a file of home to its LUKS volume", "/home/ana/notes.txt", "/dev/mapper/home_crypt", true},
      {"a file of home to the partition under both", "/home/ana/notes.txt", "/dev/nvme0n1p3", true},
      {"the logical volume under the root to a new file of the root", "/dev/dm-0", "/root.img", true},
  };
  ExpectEachRow(recorded, rows);
}

// The model's faults are copies allowed that change the source, cut down
// to what the walk's decision rests on. On the SD card, a copy from the
// root's file system to a new file of the firmware partition needs the
// file, the folder, their mounts and some of the partitions' way down, and
// nothing of the other files.
TEST(ShrunkMachine, KeepsEveryLineAnAllowedCopyNeedsAndNoOther) {
  const std::string source = "/home/pi/photo.jpg";
  const std::string destination = "/boot/firmware/photo.jpg";
  const std::string whole = ReadFile(std::string(MACHINES_FOLDER) + "/raspberry_pi_sd_card.machine");
  RecordedMachine whole_machine(whole, "the whole machine");
  ASSERT_FALSE(RefusedOn(whole_machine, source, destination));
  const std::string cut = ShrunkMachine(whole, source, destination);
  RecordedMachine machine(cut, "the cut machine");
  EXPECT_FALSE(RefusedOn(machine, source, destination));
  EXPECT_NE(cut.find("node " + source + " "), std::string::npos) << cut;
  EXPECT_NE(cut.find("node /boot/firmware "), std::string::npos) << cut;
  for (const char* other : {"older.jpg", "config.txt", "#"}) EXPECT_EQ(cut.find(other), std::string::npos) << cut;
  // No line of it can go: without any one, the copy is refused or a name is gone.
  std::vector<std::string> lines;
  std::istringstream in(cut);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (std::size_t dropped = 0; dropped < lines.size(); ++dropped) {
    if (lines[dropped] == "mountinfo" || lines[dropped] == "end") continue;
    std::string without;
    for (std::size_t at = 0; at < lines.size(); ++at) {
      if (at != dropped) without += lines[at] + "\n";
    }
    RecordedMachine smaller(without, "the cut machine without a line");
    const bool walked = !WalkName(smaller, source).empty() && !WalkNewFile(smaller, destination).empty();
    EXPECT_TRUE(!walked || RefusedOn(smaller, source, destination)) << "not needed: " << lines[dropped];
  }
}

}  // namespace
