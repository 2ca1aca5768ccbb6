#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One entry of a file's access list: what it lets someone do.
struct AccessEntry {
  // Who it is for, and the rest of the entry, in the platform's own form.
  std::string platform_form;
  // Which of the umask's owner, group and other bits lower the entry, as
  // they lower a new file's mode bits: an ACL's owner, mask (or group,
  // without a mask) and other entries; none elsewhere.
  enum class LoweredBy { Nothing, Owner, Group, Others } lowered_by = LoweredBy::Nothing;
  bool read = false;
  bool write = false;
  bool execute = false;
};

// A file's rights, as the platform reads them.
struct FileRights {
  enum class Form {
    // Only mode bits, where the platform has them; elsewhere anyone may use it.
    NoAccessList,
    AccessList,
    // The file has rights that cannot be read.
    Unreadable,
  } form = Form::Unreadable;
  // Permission bits, where the platform has them.
  std::uint32_t mode = 0;
  // The access list's entries that apply to the file itself.
  std::vector<AccessEntry> entries;
};

// The rights a new copy is made with.
struct CopyRights {
  // Permission bits to make it with, which the system lowers by the umask,
  // where the platform has them; elsewhere the copy takes its folder's
  // rights unless it is given an access list.
  std::uint32_t mode = 0;
  // An access list to give it, as it is made or just after.
  std::optional<std::vector<AccessEntry>> access_list;
};

// The rights for a copy of a file that has source: never more open than
// source, never executable, an access list lowered by umask as the system
// lowers a new file's mode bits; its owner's alone where source's rights
// cannot be read, and until an access list is given.
CopyRights RightsForCopy(const FileRights& source, std::uint32_t umask);
