// End-to-end tests of brimul.exe, run by a Windows harness (under wine where
// there is no Windows): real files, the handles the harness passes, exit
// statuses.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "shifted_bytes.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  DWORD exit_code = 0;
  std::string console;  // standard error
  std::string output;   // standard output, when the harness reads it
};

// The built program's path, as Windows names it: a path of the build's own
// system (wine's) is reached through its drive Z:.
std::wstring ProgramPath() {
  std::string path = BRIMUL_BINARY_PATH;
  if (path.starts_with('/')) path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return fs::path(path).wstring();
}

std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  for (const wchar_t c : argument) {
    if (c == L'"') quoted += L'\\';
    quoted += c;
  }
  return quoted + L"\"";
}

// Reads all of a pipe's read end, on a thread of its own.
std::thread Drain(HANDLE pipe, std::string& into) {
  return std::thread([pipe, &into] {
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
    ::CloseHandle(pipe);
  });
}

// Runs brimul.exe with these arguments; standard output is a pipe read into
// the outcome, or output when the harness gives one.
Outcome RunBrimul(const std::vector<std::wstring>& arguments, HANDLE output = nullptr) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE console_read = nullptr;
  HANDLE console_write = nullptr;
  HANDLE output_read = nullptr;
  HANDLE output_write = nullptr;
  EXPECT_TRUE(::CreatePipe(&console_read, &console_write, &inherited, 0));
  if (output == nullptr) {
    EXPECT_TRUE(::CreatePipe(&output_read, &output_write, &inherited, 0));
  }
  if (output_read != nullptr) ::SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(console_read, HANDLE_FLAG_INHERIT, 0);
  if (output != nullptr) ::SetHandleInformation(output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  std::wstring command_line = Quoted(L"brimul");
  for (const std::wstring& argument : arguments) command_line += L" " + Quoted(argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = output != nullptr ? output : output_write;
  startup.hStdError = console_write;
  PROCESS_INFORMATION process{};
  const std::wstring program = ProgramPath();
  Outcome outcome;
  const bool started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &process) != 0;
  EXPECT_TRUE(started) << "CreateProcessW: " << ::GetLastError();
  ::CloseHandle(console_write);
  if (output_write != nullptr) ::CloseHandle(output_write);
  std::thread console = Drain(console_read, outcome.console);
  std::thread copy = output_read != nullptr ? Drain(output_read, outcome.output) : std::thread();
  if (started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::GetExitCodeProcess(process.hProcess, &outcome.exit_code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  console.join();
  if (copy.joinable()) copy.join();
  return outcome;
}

const std::string Banner = "\r\nFile Encryptor . Done by ._.Quelty._. \r\n\r\n";
const std::string UsageText = Banner + "\r\nUsage: BRIMUL filetoencrypt destinationfile \r\n\r\n";
const std::string SameNamesText = Banner + "\r\nError: source and destination files must be different.\r\n\r\n";
const std::string NotFoundText = Banner + "\r\nError: File not found. Check your directory.\r\n";
const std::string SuccessText = Banner + "\r\nYEAH!! Your file is now encrypted...........\r\n";

// A fresh folder of the test's own, removed at the end.
class Folder {
 public:
  Folder() {
    path_ = fs::temp_directory_path() /
            ("brimul-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(next_++));
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::wstring operator/(const std::wstring& name) const { return (path_ / name).wstring(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  static inline int next_ = 0;
};

void Write(const std::wstring& path, const std::string& bytes) {
  std::ofstream file(fs::path(path), std::ios::binary);
  file << bytes;
}

std::string Read(const std::wstring& path) {
  std::error_code error;
  const auto size = static_cast<std::size_t>(fs::file_size(path, error));
  if (error) return "";
  std::string bytes(size, '\0');
  std::ifstream file(fs::path(path), std::ios::binary);
  file.read(bytes.data(), static_cast<std::streamsize>(size));
  return bytes;
}

struct OutcomeCase {
  const char* name;
  std::vector<std::wstring> arguments;
  DWORD exit_code;
  std::string console;
};

TEST(Outcomes, EachShowsItsTextsWithCrLfAndItsExitStatus) {
  Folder folder;
  Write(folder / L"source", "abc");
  fs::create_directory(folder.path() / "directory");
  Write(folder / L"read-only", "abc");
  ASSERT_TRUE(::SetFileAttributesW((folder / L"read-only").c_str(), FILE_ATTRIBUTE_READONLY));
  const std::vector<OutcomeCase> cases = {
      {"usage", {}, 1, UsageText},
      {"same names", {folder / L"source", folder / L"source"}, 1, SameNamesText},
      {"not found", {folder / L"missing", folder / L"copy"}, 1, NotFoundText},
      {"a directory", {folder / L"directory", folder / L"copy"}, 1, NotFoundText},
      {"a read-only file", {folder / L"read-only", folder / L"copy"}, 1, NotFoundText},
      {"success", {folder / L"source", folder / L"copy"}, 0, SuccessText},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = RunBrimul(c.arguments);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.console, c.console);
    EXPECT_EQ(outcome.output, "");
  }
  EXPECT_EQ(Read(folder / L"copy"), Shifted("abc"));
  ::SetFileAttributesW((folder / L"read-only").c_str(), FILE_ATTRIBUTE_NORMAL);
}

struct CopyCase {
  const char* name;
  std::wstring source_name;
  std::string bytes;
  std::string existing_destination;
};

TEST(Copy, EveryByteIsLoweredByTheShiftWhateverTheName) {
  Folder folder;
  // Past MAX_PATH, in folders of long names.
  fs::path deep = folder.path();
  for (int i = 0; i < 4; ++i) deep /= std::wstring(80, static_cast<wchar_t>(L'a' + i));
  fs::create_directories(deep);
  const std::vector<CopyCase> cases = {
      {"empty source", L"empty", "", ""},
      {"every byte value over several buffers", L"all", AllByteValues(300 * 1024 + 7), ""},
      {"longer destination is cut", L"short", "short", std::string(10000, 'z')},
      {"a Unicode name", L"\u00fcn\u00efc\u00f8d\u00e9 \u2713.txt", "unicode", ""},
      {"a path longer than MAX_PATH", (deep / "long").wstring(), "long", ""},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring source = fs::path(c.source_name).is_absolute() ? c.source_name : folder / c.source_name;
    const std::wstring copy = source + L".copy";
    Write(source, c.bytes);
    if (!c.existing_destination.empty()) Write(copy, c.existing_destination);
    const Outcome outcome = RunBrimul({source, copy});
    EXPECT_EQ(outcome.exit_code, 0U);
    EXPECT_EQ(outcome.console, SuccessText);
    EXPECT_TRUE(Read(copy) == Shifted(c.bytes)) << "the copy is not the source shifted";
    EXPECT_EQ(Read(source), c.bytes);
  }
}

TEST(Copy, StandardOutputIsWrittenAsBytes) {
  Folder folder;
  // Line ends and ^Z among them, none of which may be translated.
  const std::string bytes = AllByteValues(70000) + "\n\r\n\x1a";
  Write(folder / L"source", bytes);
  const Outcome outcome = RunBrimul({folder / L"source"});
  EXPECT_EQ(outcome.exit_code, 0U);
  EXPECT_EQ(outcome.console, SuccessText);
  EXPECT_TRUE(outcome.output == Shifted(bytes)) << "standard output is not the source shifted, byte for byte";
}

TEST(SameNames, AnotherNameOfTheSourceIsRefused) {
  Folder folder;
  const std::wstring source = folder / L"File.txt";
  Write(source, "precious");
  ASSERT_TRUE(::CreateHardLinkW((folder / L"hard link").c_str(), source.c_str(), nullptr));
  const std::vector<std::pair<const char*, std::wstring>> cases = {
      {"letter case", folder / L"FILE.TXT"},
      {"hard link", folder / L"hard link"},
      {"through a parent", (folder.path() / "sub" / ".." / "File.txt").wstring()},
  };
  fs::create_directory(folder.path() / "sub");
  for (const auto& [name, destination] : cases) {
    SCOPED_TRACE(name);
    const Outcome outcome = RunBrimul({source, destination});
    EXPECT_EQ(outcome.exit_code, 1U);
    EXPECT_EQ(outcome.console, SameNamesText);
    EXPECT_EQ(Read(source), "precious");
  }
  // Two files alike in name and content are still two files.
  Write(folder / L"sub\\File.txt", "precious");
  EXPECT_EQ(RunBrimul({source, folder / L"sub\\File.txt"}).exit_code, 0U);
}

TEST(SameNames, StandardOutputOntoTheSourceIsRefused) {
  Folder folder;
  const std::wstring source = folder / L"source";
  Write(source, "precious");
  HANDLE onto_source = ::CreateFileW(source.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(onto_source, INVALID_HANDLE_VALUE);
  const Outcome outcome = RunBrimul({source}, onto_source);
  ::CloseHandle(onto_source);
  EXPECT_EQ(outcome.exit_code, 1U);
  EXPECT_EQ(outcome.console, SameNamesText);
  EXPECT_EQ(Read(source), "precious");
}

}  // namespace
