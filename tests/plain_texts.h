#pragma once

#include <string>

// What the command writes to a console that is not a terminal, each line
// ended as the platform ends it.
struct PlainTexts {
  explicit PlainTexts(const std::string& line_end)
      : banner(line_end + "File Encryptor . Done by ._.Quelty._. " + line_end + line_end),
        usage(banner + line_end + "Usage: BRIMUL filetoencrypt destinationfile " + line_end + line_end),
        same_names(banner + line_end + "Error: source and destination files must be different." + line_end + line_end),
        not_found(banner + line_end + "Error: File not found. Check your directory." + line_end),
        success(banner + line_end + "YEAH!! Your file is now encrypted..........." + line_end),
        write_failed(success + "Error: Could not write the destination file." + line_end),
        read_failed(success + "Error: Could not read the source file." + line_end) {}

  std::string banner;
  std::string usage;
  std::string same_names;
  std::string not_found;
  std::string success;
  std::string write_failed;
  std::string read_failed;
};

// This platform's, with its own line end: defined where its tests run the
// command (run_command.cpp, windows_harness.cpp).
extern const PlainTexts Plain;
inline const std::string& PlainBanner = Plain.banner;
inline const std::string& PlainUsage = Plain.usage;
inline const std::string& PlainSameNames = Plain.same_names;
inline const std::string& PlainNotFound = Plain.not_found;
inline const std::string& PlainSuccess = Plain.success;
inline const std::string& PlainWriteFailed = Plain.write_failed;
inline const std::string& PlainReadFailed = Plain.read_failed;
