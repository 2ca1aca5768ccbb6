// Overlays as container runtimes and image tools build them: layers given
// one by one, data-only layers reached by a redirect, a metadata-only copy
// in a lower layer, an empty source, a colon in a layer's name, a bind of
// part of an overlay; each also where statmount is refused, as a seccomp
// profile refuses it. And layer names that no longer lead to the layer the
// overlay uses: relative, renamed since, or through a link changed since.
#include <fcntl.h>
#include <linux/mount.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "emulator.h"
#include "gtest/gtest.h"
#include "images.h"
#include "run_command.h"
#include "shifted_bytes.h"
#include "skipped_rows.h"
#include "system_support.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Mounts an overlay on target through the new mount API, each option set
// by itself as fsconfig(2) takes it ("lowerdir+", "datadir+"), or ends the
// child.
void MountOneByOne(const std::string& target, const std::vector<std::pair<std::string, std::string>>& options) {
  const int context = static_cast<int>(::syscall(SYS_fsopen, "overlay", 0));
  // 125 is the status the probe run in the first test looks for, so a step the kernel refuses here
  // ends in a skipped case, not a failed one.
  if (context < 0) ::_exit(125);
  for (const auto& [key, value] : options) {
    // The pairs go in the order given: a "lowerdir+" layer lies below those added before it, and
    // no "lowerdir+" may follow a "datadir+".
    if (::syscall(SYS_fsconfig, context, FSCONFIG_SET_STRING, key.c_str(), value.c_str(), 0) != 0) ::_exit(125);
  }
  // Until this command the options are only gathered; here the overlay is built from them.
  if (::syscall(SYS_fsconfig, context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) ::_exit(125);
  // The new mount is attached nowhere yet; move_mount puts it on the target, with the descriptor
  // itself as the source, hence the empty path and its flag.
  const int mount = static_cast<int>(::syscall(SYS_fsmount, context, 0, 0));
  if (mount < 0 || ::syscall(SYS_move_mount, mount, "", AT_FDCWD, target.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
    ::_exit(125);
  }
}

// Sets an overlay attribute in the trusted space, as the overlay writes it.
std::string SetOverlayAttribute(const std::string& file, const std::string& name, const std::string& value) {
  const std::string attribute = "trusted.overlay." + name;
  // The length comes from the string, so an empty value still creates the attribute, with no bytes
  // in it. That is how "metacopy" is set below, where its presence is the mark.
  if (::setxattr(file.c_str(), attribute.c_str(), value.data(), value.size(), 0) != 0) {
    return "cannot set " + attribute + " on " + file + ": " + std::strerror(errno);
  }
  return "";
}

// One way to build an overlay. The layers are made once, in the test's own process, and outlive
// the children; the mount is made anew in the private namespace of each child, so what one child
// writes to an upper layer in the scratch folder is there for the next.
struct OverlayLayout {
  const char* name;
  // Makes the layers in the folder, and tells why it cannot, or nothing.
  std::function<std::string(const ScratchFolder& dir)> make;
  // In a child: mounts it on dir/merged.
  std::function<void(const ScratchFolder& dir)> mount;
  // Gives names only and opens nothing: the test's own process calls it, where nothing is mounted
  // on merged. The last field of a row is true where writing the target would change the source,
  // so that the run must be refused, and false where the copy must be made.
  std::function<std::vector<CopyRow>(const ScratchFolder& dir)> rows;
  // The layer files that must stay as they are.
  std::vector<std::string> kept;
};

// Parents are made too: "data/objects" makes "data" as well.
void MakeFolders(const ScratchFolder& dir, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) fs::create_directories(dir / folder);
}

// The lower part goes in as it is, so a colon in it parts two layers, the upper one first; a colon
// that belongs to a name must come with a backslash before it.
std::string Layers(const ScratchFolder& dir, const std::string& lower) {
  return "lowerdir=" + lower + ",upperdir=" + dir / "upper" + ",workdir=" + dir / "work";
}

// Runs each layout twice, with statmount and without it. Each row gets a child that mounts the
// overlay for itself, and after each row the layer files are read from outside that mount to see
// that no write reached them.
TEST(SameNames, AnOverlaysDataIsFollowedThroughEveryLayerItNames) {
  const std::string why_no_namespace = WhyNoMountNamespace();
  if (!why_no_namespace.empty()) GTEST_SKIP() << why_no_namespace;
  const std::string bytes = MarkerBytes();
  const std::vector<OverlayLayout> layouts = {
      {"layers given one by one, the data in a data-only layer a redirect names",
       [&](const ScratchFolder& dir) {
         MakeFolders(dir, {"upper", "work", "metadata", "data/objects", "merged"});
         WriteFile(dir / "data/objects/x1", bytes);
         WriteFile(dir / "metadata/x", "");
         // The file gets the data's size but none of its bytes: read by itself it is all zeros, so
         // a copy made from it in place of the data would not match at the end.
         fs::resize_file(dir / "metadata/x", bytes.size());
         std::string why_not = SetOverlayAttribute(dir / "metadata/x", "metacopy", "");
         // The redirect starts at the root of the data layer: "/objects/x1" leads to
         // data/objects/x1. It is set only if the first attribute was, so that the first reason is
         // the one told.
         if (why_not.empty()) why_not = SetOverlayAttribute(dir / "metadata/x", "redirect", "/objects/x1");
         return why_not;
       },
       [](const ScratchFolder& dir) {
         MountOneByOne(dir / "merged", {{"lowerdir+", dir / "metadata"},
                                        {"datadir+", dir / "data"},
                                        {"upperdir", dir / "upper"},
                                        {"workdir", dir / "work"},
                                        {"metacopy", "on"}});
       },
       [](const ScratchFolder& dir) {
         // The row that writes merged/x has to be last. It leaves a copy in the upper layer, which
         // stays for later children; merged/x would then no longer lead to data/objects/x1, and
         // the first row would have nothing to refuse.
         return std::vector<CopyRow>{
             {"the file to its data", dir / "merged/x", dir / "data/objects/x1", true},
             {"the file to a file elsewhere", dir / "merged/x", dir / "copy", false},
             {"its data to the file: the write copies it up", dir / "data/objects/x1", dir / "merged/x", false},
         };
       },
       {"data/objects/x1"}},
      {"a metadata-only copy in a lower layer, its data in the one below",
       [&](const ScratchFolder& dir) {
         MakeFolders(dir, {"upper", "work", "former upper", "base", "merged"});
         WriteFile(dir / "base/g", bytes);
         WriteFile(dir / "former upper/g", "");
         fs::resize_file(dir / "former upper/g", bytes.size());
         // With no redirect, the data is looked for under the same path in the layer below, here
         // base/g.
         return SetOverlayAttribute(dir / "former upper/g", "metacopy", "");
       },
       [](const ScratchFolder& dir) {
         // The layer named first is the upper one: "former upper" has to hide base/g for its
         // metadata to count.
         Mount("overlay", "overlay", dir / "merged",
               Layers(dir, dir / "former upper" + ":" + dir / "base") + ",metacopy=on");
       },
       [](const ScratchFolder& dir) {
         return std::vector<CopyRow>{
             {"the file to its data", dir / "merged/g", dir / "base/g", true},
             {"the file to a file elsewhere", dir / "merged/g", dir / "copy", false},
             {"its data to the file: the write copies it up", dir / "base/g", dir / "merged/g", false},
         };
       },
       {"base/g"}},
      {"an empty source",
       [&](const ScratchFolder& dir) {
         MakeFolders(dir, {"upper", "work", "lower", "merged"});
         WriteFile(dir / "lower/f", bytes);
         return "";
       },
       [](const ScratchFolder& dir) { Mount("", "overlay", dir / "merged", Layers(dir, dir / "lower")); },
       [](const ScratchFolder& dir) {
         // Neither row writes to merged/f, so it stays a lower file throughout.
         return std::vector<CopyRow>{
             {"the file to its lower file", dir / "merged/f", dir / "lower/f", true},
             {"the file to a file elsewhere", dir / "merged/f", dir / "copy", false},
         };
       },
       {"lower/f"}},
      {"a lower layer with a colon in its name",
       [&](const ScratchFolder& dir) {
         // On disk the name has no backslash. The mount option has one, as c\:lo; without it the
         // option would name two layers, one ending in "c" and one called "lo".
         MakeFolders(dir, {"upper", "work", "c:lo", "merged"});
         WriteFile(dir / "c:lo/f", bytes);
         return "";
       },
       [](const ScratchFolder& dir) { Mount("overlay", "overlay", dir / "merged", Layers(dir, dir / "c\\:lo")); },
       [](const ScratchFolder& dir) {
         return std::vector<CopyRow>{
             {"the file to its lower file", dir / "merged/f", dir / "c:lo/f", true},
             {"the file to a file elsewhere", dir / "merged/f", dir / "copy", false},
         };
       },
       {"c:lo/f"}},
      {"a bind of a folder of an overlay",
       [&](const ScratchFolder& dir) {
         MakeFolders(dir, {"upper", "work", "lower/sub", "merged", "bound"});
         WriteFile(dir / "lower/sub/f", bytes);
         return "";
       },
       [](const ScratchFolder& dir) {
         // The overlay comes first, since merged/sub exists only once it is mounted. A bind takes
         // no type and no options, hence the null pointers.
         Mount("overlay", "overlay", dir / "merged", Layers(dir, dir / "lower"));
         if (::mount((dir / "merged/sub").c_str(), (dir / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
           ::_exit(125);
         }
       },
       [](const ScratchFolder& dir) {
         // The path below the bind is just "f"; the "sub" that leads to lower/sub/f is found only
         // in the root of the bind mount.
         return std::vector<CopyRow>{
             {"the file through the bind to its lower file", dir / "bound/f", dir / "lower/sub/f", true},
             {"the file through the bind to a file elsewhere", dir / "bound/f", dir / "copy", false},
         };
       },
       {"lower/sub/f"}},
      {"the upper layer on another file system than the lower one, a lower file copied up",
       [&](const ScratchFolder& dir) {
         // "upper fs" is just a mount point here. What the children put on it is gone with their
         // namespaces, so no row finds what another wrote there.
         MakeFolders(dir, {"lower", "upper fs", "merged"});
         WriteFile(dir / "lower/a", bytes);
         WriteFile(dir / "lower/b", bytes);
         return "";
       },
       [&](const ScratchFolder& dir) {
         // The upper file system and its files of the lower files' paths
         // are made anew in each child; "uuid=on" keeps the overlay's UUID
         // on the upper layer, as kernels since 6.6 do by default.
         Mount("upper", "tmpfs", dir / "upper fs");
         // The upper and work folders must share a file system; "x" lies beside them, outside the
         // overlay.
         for (const char* folder : {"upper", "work", "x"})
           fs::create_directory(dir / ("upper fs/" + std::string(folder)));
         // Same name, size and bytes as the lower files, yet files of their own: rows between
         // these and the overlay's files must be copied, not refused.
         WriteFile(dir / "upper fs/x/a", bytes);
         WriteFile(dir / "upper fs/x/b", bytes);
         Mount("overlay", "overlay", dir / "merged",
               "lowerdir=" + dir / "lower" + ",upperdir=" + dir / "upper fs/upper" +
                   ",workdir=" + dir / "upper fs/work" + ",uuid=on");
         // Opened for writing, the lower file is copied up.
         const int copied_up = ::open((dir / "merged/b").c_str(), O_WRONLY | O_CLOEXEC);
         // The open alone makes the copy in upper fs/upper; nothing needs to be written.
         if (copied_up < 0 || ::close(copied_up) != 0) ::_exit(125);
       },
       [](const ScratchFolder& dir) {
         // Only b was copied up, so in the last row upper fs/upper/a does not exist yet. It must
         // be refused all the same: a file made there would take the place of lower/a behind
         // merged/a.
         return std::vector<CopyRow>{
             {"a lower file to a file of its path elsewhere on the upper file system", dir / "merged/a",
              dir / "upper fs/x/a", false},
             {"that file to the lower file", dir / "upper fs/x/a", dir / "merged/a", false},
             {"a copied-up file to a file of its path elsewhere on the upper file system", dir / "merged/b",
              dir / "upper fs/x/b", false},
             {"that file to the copied-up file", dir / "upper fs/x/b", dir / "merged/b", false},
             {"a lower file to a file elsewhere", dir / "merged/a", dir / "copy", false},
             {"a lower file to its lower file", dir / "merged/a", dir / "lower/a", true},
             {"a copied-up file to its upper file", dir / "merged/b", dir / "upper fs/upper/b", true},
             {"the upper file to the copied-up file", dir / "upper fs/upper/b", dir / "merged/b", true},
             {"a lower file to the upper file a copy-up would make", dir / "merged/a", dir / "upper fs/upper/a", true},
         };
       },
       {"lower/a", "lower/b"}},
  };
  SkippedRows skipped;
  for (const OverlayLayout& layout : layouts) {
    for (const bool statmount_refused : {false, true}) {
      const std::string name = std::string(layout.name) + (statmount_refused ? ", statmount refused" : "");
      SCOPED_TRACE(name);
      // A new folder for each case, so that the second pass does not start with files the first
      // one copied up.
      ScratchFolder dir;
      // The checks run from here on until one gives a reason; the later ones are then left out and
      // that reason is reported.
      std::string why_not = statmount_refused ? std::string(WhyNotEmulated(EmulatorGap::SeccompFilters)) : "";
      if (why_not.empty()) why_not = layout.make(dir);
      if (why_not.empty()) {
        // Mounted once in a child of its own, to tell whether it can be here.
        why_not = WhyNoMountNamespace();
        // Only the status 125 counts here; how the copy itself ends is left to the rows. Statmount
        // is not refused in this run, as it only asks whether the mount can be made.
        if (why_not.empty() && RunCommand(
                                   {"/dev/null", dir / "probe"}, {.prepare = [&] {
                                     EnterPrivateMountNamespace();
                                     layout.mount(dir);
                                   }}).exit_status == 125) {
          why_not = "this kernel cannot mount it";
          if (Emulated) why_not += ", or " + std::string(WhyNotEmulated(EmulatorGap::MountApi));
        }
      }
      if (!why_not.empty()) {
        skipped.Skip(name, why_not);
        continue;
      }
      for (const CopyRow& row : layout.rows(dir)) {
        SCOPED_TRACE(row.name);
        ExpectRefusedOrCopied(row, {.prepare = [&] {
                                EnterPrivateMountNamespace();
                                layout.mount(dir);
                                // Last, so that the filter is in force for the program under test
                                // but not while the layout is being mounted.
                                if (statmount_refused) RefuseStatmount();
                              }});
        // Checked after each row, while its name is still in the trace, so that a failure tells
        // which run wrote the layer.
        for (const std::string& kept : layout.kept) {
          EXPECT_TRUE(ReadFile(dir / kept) == bytes) << kept << " was written";
        }
      }
      // The copy lies outside the overlay, so it is visible here after the child has ended. Its
      // bytes show that the data was read through the overlay.
      EXPECT_TRUE(fs::exists(dir / "copy") && ReadFile(dir / "copy") == Shifted(bytes))
          << "the copy elsewhere was not made";
    }
  }
  // Two cases for each of the six layouts: only when all 12 were skipped is the test itself
  // reported as skipped.
  if (skipped.All(layouts.size() * 2)) GTEST_SKIP() << skipped.reasons();
}

// An overlay whose lower layer was named one way when mounted and is found another way afterwards.
struct StaleLayout {
  const char* name;
  // How the overlay names its lower layer, and what is done to the names
  // once it is mounted; then where the lower file really is.
  std::function<std::string(const ScratchFolder& dir)> lower_name;
  // Runs in the test's own process, on the folders beneath the mount. The mounted overlay holds on
  // to the folder it was given, not to its name.
  std::function<void(const ScratchFolder& dir)> change;
  // Relative to the scratch folder, and true only after the change.
  std::string real_lower;
};

// Unlike the test above, one mount is held for all rows of a layout: mounted anew after the
// change, the overlay would simply take the layer the name leads to now.
TEST(SameNames, ALayerWhoseNameNoLongerLeadsToItIsNeverTakenForAnother) {
  const std::string why_no_namespace = WhyNoMountNamespace();
  if (!why_no_namespace.empty()) GTEST_SKIP() << why_no_namespace;
  const std::string bytes = MarkerBytes();
  const std::vector<StaleLayout> layouts = {
      {"a relative name, given from the folder the mount was made in",
       [](const ScratchFolder&) { return std::string("lower"); }, [](const ScratchFolder&) {}, "lower/f"},
      {"a folder renamed since, another made in its place", [](const ScratchFolder& dir) { return dir / "lower"; },
       [&](const ScratchFolder& dir) {
         // Afterwards the mount option leads to a file with other bytes, while merged/f still
         // shows those of "renamed lower/f".
         fs::rename(dir / "lower", dir / "renamed lower");
         fs::create_directory(dir / "lower");
         WriteFile(dir / "lower/f", "another file of that name");
       },
       "renamed lower/f"},
      {"a link changed since to another folder", [](const ScratchFolder& dir) { return dir / "link"; },
       [&](const ScratchFolder& dir) {
         fs::create_directory(dir / "other");
         WriteFile(dir / "other/f", "another file of that name");
         // Removes the link itself; the folder "lower" it led to stays, and is still the layer in
         // use.
         fs::remove(dir / "link");
         fs::create_directory_symlink(dir / "other", dir / "link");
       },
       "lower/f"},
  };
  for (const StaleLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    ScratchFolder dir;
    MakeFolders(dir, {"upper", "work", "lower", "merged"});
    WriteFile(dir / "lower/f", bytes);
    fs::create_directory_symlink(dir / "lower", dir / "link");
    const MountHolder holder([&] {
      // The bare name "lower" leads to the layer only from this folder.
      if (::chdir(dir.path().c_str()) != 0) ::_exit(125);
      Mount("overlay", "overlay", dir / "merged",
            "lowerdir=" + layout.lower_name(dir) + ",upperdir=" + dir / "upper" + ",workdir=" + dir / "work");
    });
    ASSERT_FALSE(holder.root().empty()) << "cannot mount the overlay";
    layout.change(dir);
    const std::string real_lower = dir / layout.real_lower;
    // The row that writes merged/f is last here too: the copy-up lasts as long as the held mount,
    // and after it merged/f is no longer the lower file.
    const std::vector<CopyRow> rows = {
        {"the file to its lower file", dir / "merged/f", real_lower, true},
        {"the file to a file elsewhere", dir / "merged/f", dir / "copy", false},
        {"its lower file to the file: the write copies it up", real_lower, dir / "merged/f", false},
    };
    for (const CopyRow& row : rows) {
      SCOPED_TRACE(row.name);
      // Each child joins the held mount instead of making its own.
      ExpectRefusedOrCopied(row, {.prepare = [&] { holder.Enter(); }});
      EXPECT_TRUE(ReadFile(real_lower) == bytes) << "the lower file was written";
    }
    EXPECT_TRUE(fs::exists(dir / "copy") && ReadFile(dir / "copy") == Shifted(bytes))
        << "the copy elsewhere was not made";
  }
}

}  // namespace
