/*
 * Starts the built program as a child process and gathers its exit status and what it wrote.
 * RunCommand makes a pipe for each standard stream whose handle the caller left null, builds one
 * quoted command line, and starts the child with the write ends. Threads from Drain then fill the
 * result's strings while the calling thread waits for the child, and they are joined before the
 * result is returned.
 */
#include "windows_harness.h"

#include <thread>

#include "gtest/gtest.h"

namespace {

namespace fs = std::filesystem;

// The built program's path, as Windows names it: a path of the build's own
// system (wine's) is reached through its drive Z:.
std::wstring ProgramPath() {
  // A build path such as /out/brimul.exe becomes Z:\out\brimul.exe; one that has a drive letter
  // only gets its slashes turned.
  std::string path = BRIMUL_BINARY_PATH;
  if (path.starts_with('/')) path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return fs::path(path).wstring();
}

// Wraps an argument so that its spaces stay inside it and an empty one still counts: a"b becomes
// "a\"b".
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  for (const wchar_t c : argument) {
    if (c == L'"') quoted += L'\\';
    quoted += c;
  }
  return quoted + L"\"";
}

// Reads all of a pipe's read end on a thread of its own, telling on_piece
// of each piece.
std::thread Drain(HANDLE pipe, std::string& into, const std::function<void(std::size_t)>& on_piece = {}) {
  // The thread holds into by reference, so the string must outlive it, and it closes the pipe
  // itself. Reading ends once the last write end is closed.
  return std::thread([pipe, &into, on_piece] {
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      into.append(buffer, got);
      if (on_piece) on_piece(into.size());
    }
    ::CloseHandle(pipe);
  });
}

}  // namespace

CommandResult RunCommand(const std::vector<std::wstring>& arguments, const Handles& handles) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE console_read = nullptr;
  HANDLE console_write = handles.console;
  HANDLE output_read = nullptr;
  HANDLE output_write = handles.output;
  if (handles.console == nullptr) {
    EXPECT_TRUE(::CreatePipe(&console_read, &console_write, &inherited, 0));
    ::SetHandleInformation(console_read, HANDLE_FLAG_INHERIT, 0);
  }
  if (handles.output == nullptr) {
    EXPECT_TRUE(::CreatePipe(&output_read, &output_write, &inherited, 0));
    ::SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
  }
  ::SetHandleInformation(console_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  ::SetHandleInformation(output_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  std::wstring command_line = Quoted(L"brimul");
  for (const std::wstring& argument : arguments) command_line += L" " + Quoted(argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output_write;
  startup.hStdError = console_write;
  PROCESS_INFORMATION process{};
  const std::wstring program = ProgramPath();
  CommandResult outcome;
  const bool started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process) != 0;
  EXPECT_TRUE(started) << "CreateProcessW: " << ::GetLastError();
  // The harness's own copies of the write ends must go, or ReadFile would wait for more after the
  // child has ended.
  if (handles.console == nullptr) ::CloseHandle(console_write);
  if (handles.output == nullptr) ::CloseHandle(output_write);
  std::thread console = console_read != nullptr ? Drain(console_read, outcome.console) : std::thread();
  std::thread copy = output_read != nullptr ? Drain(output_read, outcome.output,
                                                    [&](std::size_t received) {
                                                      if (handles.on_output)
                                                        handles.on_output(process.hProcess, received);
                                                    })
                                            : std::thread();
  if (started && handles.while_running) handles.while_running(process.hProcess);
  // The drains already run here, so a child that fills a pipe's buffer is not left blocked while
  // this waits for it to end.
  if (started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &outcome.exit_status);
  }
  if (console.joinable()) console.join();
  // Joined before the process handle is closed, since on_output is handed that handle.
  if (copy.joinable()) copy.join();
  if (started) {
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  return outcome;
}

// Where standard error is no console, brimul.exe ends its lines with CR LF.
const PlainTexts Plain("\r\n");
