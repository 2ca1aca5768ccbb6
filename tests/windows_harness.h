#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "plain_texts.h"
#include "test_files.h"

struct CommandResult {
  DWORD exit_status = 0;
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
CommandResult RunCommand(const std::vector<std::wstring>& arguments, const Handles& handles = {});
