#pragma once

#include <filesystem>
#include <string>

#include "shifted_bytes.h"

// A fresh directory, removed with everything in it at the end of the test.
// Readable and searchable by everyone, so that a child running as an
// unprivileged user can reach the files in it.
class TempDir {
 public:
  // Made in base, by default the system's temporary directory.
  explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
