#pragma once

#include <filesystem>
#include <string>

#include "shifted_bytes.h"

// A fresh folder, removed with everything in it at the end of the test.
// Readable and searchable by everyone, so that a child running as an
// unprivileged user can reach the files in it.
class ScratchFolder {
 public:
  // Made in base, by default the system's temporary folder.
  explicit ScratchFolder(const std::filesystem::path& base = std::filesystem::temp_directory_path());
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The name of a file in it, in the form the platform's tests hold names.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  std::wstring operator/(const std::wstring& name) const { return (path_ / name).wstring(); }

 private:
  std::filesystem::path path_;
};

// Makes the file at path hold exactly bytes; throws where it cannot.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// What the file at path holds; throws where it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
