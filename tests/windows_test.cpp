// End-to-end tests of brimul.exe, run by a Windows harness (under wine where
// there is no Windows): real files, the handles the harness passes, exit
// statuses.
#include <windows.h>

#include <cwctype>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "shifted_bytes.h"
#include "windows_harness.h"

namespace {

namespace fs = std::filesystem;

struct OutcomeCase {
  const char* name;
  std::vector<std::wstring> arguments;
  DWORD exit_status;
  std::string console;
};

TEST(Outcomes, EachShowsItsTextsWithCrLfAndItsExitStatus) {
  ScratchFolder folder;
  WriteFile(folder / L"source", "abc");
  fs::create_directory(folder.path() / "directory");
  WriteFile(folder / L"read-only", "abc");
  // Taken off again at the end, because Windows's DeleteFile refuses a file that has this
  // attribute.
  ASSERT_TRUE(::SetFileAttributesW((folder / L"read-only").c_str(), FILE_ATTRIBUTE_READONLY));
  // The cases share one folder and run in order; only the last is expected to write copy, so the
  // check after the loop sees that run's bytes.
  const std::vector<OutcomeCase> cases = {
      {"usage", {}, 1, PlainUsage},
      {"same names", {folder / L"source", folder / L"source"}, 1, PlainSameNames},
      {"not found", {folder / L"missing", folder / L"copy"}, 1, PlainNotFound},
      {"a directory", {folder / L"directory", folder / L"copy"}, 1, PlainNotFound},
      {"a read-only file", {folder / L"read-only", folder / L"copy"}, 1, PlainNotFound},
      // Only files and named pipes are read; a device is no file.
      {"NUL as the source", {L"NUL", folder / L"copy"}, 1, PlainNotFound},
      {"CON as the source", {L"CON", folder / L"copy"}, 1, PlainNotFound},
      {"COM1 as the source", {L"COM1", folder / L"copy"}, 1, PlainNotFound},
      {"NUL as the destination", {folder / L"source", L"NUL"}, 0, PlainSuccess},
      {"success", {folder / L"source", folder / L"copy"}, 0, PlainSuccess},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult outcome = RunCommand(c.arguments);
    EXPECT_EQ(outcome.exit_status, c.exit_status);
    EXPECT_EQ(outcome.console, c.console);
    // No case sends its copy to standard output: each names two places or none, so the harness's
    // pipe must stay empty.
    EXPECT_EQ(outcome.output, "");
  }
  EXPECT_EQ(ReadFile(folder / L"copy"), Shifted("abc"));
  ::SetFileAttributesW((folder / L"read-only").c_str(), FILE_ATTRIBUTE_NORMAL);
}

struct CopyCase {
  const char* name;
  std::wstring source_name;
  std::string bytes;
  // Written at the destination before the run; empty means that no file is put there.
  std::string existing_destination;
};

TEST(Copy, EveryByteIsLoweredByTheShiftWhateverTheName) {
  ScratchFolder folder;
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
    WriteFile(source, c.bytes);
    if (!c.existing_destination.empty()) WriteFile(copy, c.existing_destination);
    const CommandResult outcome = RunCommand({source, copy});
    EXPECT_EQ(outcome.exit_status, 0U);
    EXPECT_EQ(outcome.console, PlainSuccess);
    EXPECT_TRUE(ReadFile(copy) == Shifted(c.bytes)) << "the copy is not the source shifted";
    EXPECT_EQ(ReadFile(source), c.bytes);
  }
  // The scratch folder's removal reaches no deeper than MAX_PATH: what lies
  // past it goes first, by names that say they may be longer.
  const auto long_name = [](const fs::path& path) { return L"\\\\?\\" + path.wstring(); };
  for (const wchar_t* file : {L"long", L"long.copy"}) EXPECT_TRUE(::DeleteFileW(long_name(deep / file).c_str()));
  for (fs::path folder_below = deep; folder_below != folder.path(); folder_below = folder_below.parent_path()) {
    EXPECT_TRUE(::RemoveDirectoryW(long_name(folder_below).c_str())) << folder_below.string();
  }
}

TEST(Copy, ANameThatUtf8CannotCarryReachesTheFileSystemAsItIs) {
  ScratchFolder folder;
  WriteFile(folder / L"source", "bytes");
  // What the name would become if its lone surrogate were replaced.
  const std::wstring decoy = folder / L"lone\uFFFD.txt";
  // The decoy exists beforehand, so a name converted with a replacement character would overwrite
  // it and be noticed.
  WriteFile(decoy, "decoy");
  const std::wstring lone = folder / std::wstring(L"lone") + wchar_t{0xD800} + L".txt";
  const CommandResult outcome = RunCommand({folder / L"source", lone});
  EXPECT_EQ(ReadFile(decoy), "decoy") << "another file was written";
  // Where the file system cannot hold the name, the copy is a write failure, never another file's.
  if (outcome.exit_status == 0) {
    EXPECT_EQ(ReadFile(lone), Shifted("bytes"));
  } else {
    EXPECT_EQ(outcome.exit_status, 1U);
    EXPECT_EQ(outcome.console, PlainWriteFailed);
  }
}

TEST(Copy, StandardOutputIsWrittenAsBytes) {
  ScratchFolder folder;
  // Line ends and ^Z among them, none of which may be translated.
  const std::string bytes = AllByteValues(70000) + "\n\r\n\x1a";
  WriteFile(folder / L"source", bytes);
  // With a source and no destination the copy goes to standard output, which the harness collects
  // since no handle is passed.
  const CommandResult outcome = RunCommand({folder / L"source"});
  EXPECT_EQ(outcome.exit_status, 0U);
  EXPECT_EQ(outcome.console, PlainSuccess);
  EXPECT_TRUE(outcome.output == Shifted(bytes)) << "standard output is not the source shifted, byte for byte";
}

TEST(Copy, OnePipeForBothStreamsTakesOnlyTheBytes) {
  ScratchFolder folder;
  const std::string bytes = AllByteValues(std::size_t{300} * 1024);
  WriteFile(folder / L"source", bytes);
  // One anonymous pipe for standard output and standard error, as 2>&1 | gives.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherited, 0));
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  std::string received;
  // RunCommand reads neither stream when it is handed both handles, so the test must drain the
  // pipe itself, and from before the run: 300 KiB may not fit in the pipe, and the child would
  // block.
  std::thread reader([&] {
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) received.append(buffer, got);
  });
  // write_end stays open in the test during the run. It has to be closed before the join, as the
  // reader's ReadFile ends only when no write end is left.
  const CommandResult outcome = RunCommand({folder / L"source"}, {.output = write_end, .console = write_end});
  ::CloseHandle(write_end);
  reader.join();
  ::CloseHandle(read_end);
  EXPECT_EQ(outcome.exit_status, 0U);
  // A success text in the pipe would make received longer than the shifted source, which this
  // equality rejects.
  EXPECT_TRUE(received == Shifted(bytes)) << received.size() << " bytes, the console's texts among them";
}

struct PipeEndCase {
  const char* name;
  // The server's last step once it has written everything.
  std::function<void(HANDLE server)> end;
};

TEST(Copy, ANamedPipeIsReadToItsEndHoweverItsServerEndsIt) {
  ScratchFolder folder;
  const std::string bytes = AllByteValues(std::size_t{200} * 1024);
  const std::vector<PipeEndCase> cases = {
      {"the server closes it", [](HANDLE server) { ::CloseHandle(server); }},
      // As Microsoft documents a server's end: it flushes, then disconnects its client.
      {"the server disconnects its client",
       [](HANDLE server) {
         ::DisconnectNamedPipe(server);
         ::CloseHandle(server);
       }},
  };
  for (const PipeEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The process id keeps test runs side by side off each other's pipe. Both cases use the name
    // in turn: once its client has come, the first writer closes its server before it is joined.
    const std::wstring name = L"\\\\.\\pipe\\brimul-test-" + std::to_wstring(::GetCurrentProcessId());
    // A server with one instance only, which a check that connected would use up.
    const HANDLE server =
        ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::thread writer([&] {
      // A client that connects between the pipe's creation and this call makes it return zero with
      // ERROR_PIPE_CONNECTED, which is a connection too.
      if (!::ConnectNamedPipe(server, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
      DWORD written = 0;
      ::WriteFile(server, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
      // Once its client has read it all.
      ::FlushFileBuffers(server);
      // The flush before this matters for the second case: DisconnectNamedPipe throws away what
      // the client has not read yet.
      c.end(server);
    });
    const CommandResult outcome = RunCommand({name, folder / L"copy"});
    // A run that never connected leaves the writer waiting: a client of its own ends that.
    const HANDLE unblock = ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (unblock != INVALID_HANDLE_VALUE) ::CloseHandle(unblock);
    // The writer refers to this round's server and case, so it must end before they do.
    writer.join();
    EXPECT_EQ(outcome.exit_status, 0U) << outcome.console;
    EXPECT_EQ(outcome.console, PlainSuccess);
    EXPECT_TRUE(ReadFile(folder / L"copy") == Shifted(bytes));
  }
}

TEST(Copy, ANamedPipeAsTheDestinationIsOpenedOnce) {
  ScratchFolder folder;
  const std::string bytes = AllByteValues(std::size_t{200} * 1024);
  WriteFile(folder / L"source", bytes);
  const std::wstring name = L"\\\\.\\pipe\\brimul-test-in-" + std::to_wstring(::GetCurrentProcessId());
  // A server that takes one connection, and reads it to its end.
  const HANDLE server =
      ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::string received;
  // Gathers what the one connection carries. ReadFile fails once the client closes its end, which
  // ends the loop; a second connection would find no other instance to take it.
  std::thread reader([&] {
    if (!::ConnectNamedPipe(server, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(server, buffer, sizeof buffer, &got, nullptr) && got > 0) received.append(buffer, got);
    ::CloseHandle(server);
  });
  const CommandResult outcome = RunCommand({folder / L"source", name});
  // A run that never connected leaves the reader waiting: a client of its own ends that.
  const HANDLE unblock = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (unblock != INVALID_HANDLE_VALUE) ::CloseHandle(unblock);
  reader.join();
  EXPECT_EQ(outcome.exit_status, 0U) << outcome.console;
  EXPECT_EQ(outcome.console, PlainSuccess);
  EXPECT_TRUE(received == Shifted(bytes)) << received.size() << " bytes reached the server";
}

TEST(Copy, ADestinationAnotherProgramHoldsOpenIsWritten) {
  ScratchFolder folder;
  const std::string bytes = AllByteValues(5000);
  WriteFile(folder / L"a.txt", bytes);
  WriteFile(folder / L"b.txt", "old");
  // As cmd holds b.txt for 2>>b.txt, sharing reads and writes; the console,
  // which is b.txt, says nothing.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE held = ::CreateFileW((folder / L"b.txt").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The held handle serves as the child's standard error, so outcome.console stays empty and the
  // file itself is what shows the result.
  const CommandResult outcome = RunCommand({folder / L"a.txt", folder / L"b.txt"}, {.console = held});
  ::CloseHandle(held);
  EXPECT_EQ(outcome.exit_status, 0U);
  // Equality here means that neither the old text nor a console message is left among the bytes.
  EXPECT_TRUE(ReadFile(folder / L"b.txt") == Shifted(bytes)) << ReadFile(folder / L"b.txt").size() << " bytes";
}

TEST(SameNames, AnotherNameOfTheSourceIsRefused) {
  ScratchFolder folder;
  const std::wstring source = folder / L"File.txt";
  WriteFile(source, "precious");
  ASSERT_TRUE(::CreateHardLinkW((folder / L"hard link").c_str(), source.c_str(), nullptr));
  const std::vector<std::pair<const char*, std::wstring>> cases = {
      {"letter case", folder / L"FILE.TXT"},
      {"hard link", folder / L"hard link"},
      {"through a parent", (folder.path() / "sub" / ".." / "File.txt").wstring()},
  };
  // The third case's path passes through sub, so the folder is made before the runs start.
  fs::create_directory(folder.path() / "sub");
  for (const auto& [name, destination] : cases) {
    SCOPED_TRACE(name);
    const CommandResult outcome = RunCommand({source, destination});
    EXPECT_EQ(outcome.exit_status, 1U);
    EXPECT_EQ(outcome.console, PlainSameNames);
    // A refusal that came after the destination was opened for writing could already have emptied
    // the source, so its text is checked as well.
    EXPECT_EQ(ReadFile(source), "precious");
  }
  // Two files alike in name and content are still two files.
  WriteFile(folder / L"sub\\File.txt", "precious");
  // The contrast to the cases above: sameness goes by the file, not by its name or text, so this
  // run must succeed.
  EXPECT_EQ(RunCommand({source, folder / L"sub\\File.txt"}).exit_status, 0U);
}

struct NtNameCase {
  const char* name;
  std::wstring source;
  std::wstring destination;
  bool refused;
};

// A name in the system's own form (\??\C:\x), as the file functions take it.
TEST(SameNames, AnNtNameIsTheFileItNames) {
  ScratchFolder folder;
  const std::wstring source = folder / L"source";
  const std::wstring nt_source = L"\\??\\" + source;
  const std::vector<NtNameCase> cases = {
      {"an NT name of the source to a new file", nt_source, folder / L"copy", false},
      {"the source to an NT name of a new file", source, L"\\??\\" + (folder / L"other copy"), false},
      {"the source to an NT name of itself", source, nt_source, true},
      {"an NT name of the source to its own name", nt_source, source, true},
  };
  for (const NtNameCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(source, "precious");
    const CommandResult outcome = RunCommand({c.source, c.destination});
    EXPECT_EQ(outcome.exit_status, c.refused ? 1U : 0U);
    EXPECT_EQ(outcome.console, c.refused ? PlainSameNames : PlainSuccess);
    EXPECT_EQ(ReadFile(source), "precious");
    if (!c.refused) {
      const std::wstring copy = c.destination.starts_with(L"\\??\\") ? c.destination.substr(4) : c.destination;
      EXPECT_EQ(ReadFile(copy), Shifted("precious"));
    }
  }
}

// A pipe's names are one in any letter case, as the system finds them.
TEST(SameNames, TwoSpellingsOfOneNamedPipeAreRefused) {
  const std::wstring name = L"\\\\.\\pipe\\brimul-test-same-" + std::to_wstring(::GetCurrentProcessId());
  std::wstring shouted = L"\\\\.\\PIPE\\" + name.substr(9);
  for (wchar_t& unit : shouted) unit = static_cast<wchar_t>(std::towupper(unit));
  const HANDLE server =
      ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::thread serving([&] {
    if (!::ConnectNamedPipe(server, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
    ::CloseHandle(server);
  });
  const CommandResult outcome = RunCommand({name, shouted});
  // A run that never connected leaves the server waiting: a client of its own ends that.
  const HANDLE unblock = ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (unblock != INVALID_HANDLE_VALUE) ::CloseHandle(unblock);
  serving.join();
  EXPECT_EQ(outcome.exit_status, 1U) << outcome.console;
  EXPECT_EQ(outcome.console, PlainSameNames);
}

TEST(SameNames, StandardOutputOntoTheSourceIsRefused) {
  ScratchFolder folder;
  const std::wstring source = folder / L"source";
  WriteFile(source, "precious");
  // Opened without security attributes, the handle is not inheritable by itself; RunCommand sets
  // that flag before it starts the child.
  HANDLE onto_source = ::CreateFileW(source.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(onto_source, INVALID_HANDLE_VALUE);
  const CommandResult outcome = RunCommand({source}, {.output = onto_source});
  ::CloseHandle(onto_source);
  // One argument makes standard output the destination, here a handle on the source itself.
  // Copying would append to the file while it is being read.
  EXPECT_EQ(outcome.exit_status, 1U);
  EXPECT_EQ(outcome.console, PlainSameNames);
  EXPECT_EQ(ReadFile(source), "precious");
}

}  // namespace
