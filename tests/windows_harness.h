#pragma once

#include <windows.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct Outcome {
  DWORD exit_code = 0;
  std::string console;  // standard error, when the harness reads it
  std::string output;   // standard output, when the harness reads it
};

struct Handles {
  // Standard output and standard error of brimul.exe; null for a pipe that
  // the harness reads into the outcome.
  HANDLE output = nullptr;
  HANDLE console = nullptr;
  // Told of each piece of standard output as it arrives, with the process.
  std::function<void(HANDLE process, std::size_t received)> on_output;
  // Runs once the process has started, before the harness waits for it.
  std::function<void(HANDLE process)> while_running;
};

// Runs the built brimul.exe with these arguments and waits for it to end.
Outcome RunBrimul(const std::vector<std::wstring>& arguments, const Handles& handles = {});

// What brimul.exe writes where standard error is no console.
extern const std::string PlainBanner;
extern const std::string PlainUsage;
extern const std::string PlainSameNames;
extern const std::string PlainNotFound;
extern const std::string PlainSuccess;

// A fresh folder of the test's own, removed at the end.
class Folder {
 public:
  Folder();
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::wstring operator/(const std::wstring& name) const { return (path_ / name).wstring(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void Write(const std::wstring& path, const std::string& bytes);
std::string Read(const std::wstring& path);
