// brimul.exe on the harness's own console: the cells and attributes it
// leaves there, and Ctrl-C through its handler. Under wine a console needs a
// terminal, which ctest gives it through script(1).
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "shifted_bytes.h"
#include "windows_harness.h"

namespace {

namespace fs = std::filesystem;

constexpr WORD BackgroundBits = 0xF0;

// How the console looks when the command starts, and the colours the
// command's emphasised text and the rest take on it: two colours always,
// the console's own for the rest where it differs from the emphasis, else
// the palette's other grey.
struct Theme {
  const char* name;
  WORD found;
  WORD emphasised;
  WORD plain;
};

const Theme DefaultTheme = {"light grey on black", 0x07, 15, 7};
const std::vector<Theme> Themes = {
    DefaultTheme,
    {"green on black", 0x0A, 15, 10},
    {"light grey on blue", 0x17, 15, 7},
    {"white on blue", 0x1F, 15, 7},
    // Dark grey is a dark background, though its index is past light grey's.
    {"white on dark grey", 0x8F, 15, 7},
    {"black on light grey", 0x70, 0, 8},
    {"black on white", 0xF0, 0, 8},
};

BOOL WINAPI SwallowBreak(DWORD /*event*/) { return TRUE; }

// The console's screen buffer, opened so that brimul.exe can inherit it.
class Screen {
 public:
  Screen() {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    handle_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                            OPEN_EXISTING, 0, nullptr);
  }
  ~Screen() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  HANDLE handle() const { return handle_; }
  bool usable() const {
    DWORD mode = 0;
    return handle_ != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle_, &mode);
  }

  // Blank cells in attribute everywhere, the cursor at the top left, and
  // attribute in force.
  void Clear(WORD attribute) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(handle_, &info));
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    ASSERT_TRUE(::FillConsoleOutputCharacterW(handle_, L' ', cells, COORD{0, 0}, &done));
    ASSERT_TRUE(::FillConsoleOutputAttribute(handle_, attribute, cells, COORD{0, 0}, &done));
    ASSERT_TRUE(::SetConsoleCursorPosition(handle_, COORD{0, 0}));
    ASSERT_TRUE(::SetConsoleTextAttribute(handle_, attribute));
  }

  std::string Text(SHORT row, std::size_t length) const {
    std::wstring cells(length, L'\0');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(handle_, cells.data(), static_cast<DWORD>(length), COORD{0, row}, &read);
    return {cells.begin(), cells.begin() + read};
  }

  std::vector<WORD> Attributes(SHORT row, std::size_t length) const {
    std::vector<WORD> attributes(length);
    DWORD read = 0;
    ::ReadConsoleOutputAttribute(handle_, attributes.data(), static_cast<DWORD>(length), COORD{0, row}, &read);
    attributes.resize(read);
    return attributes;
  }

  CONSOLE_SCREEN_BUFFER_INFO Info() const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(handle_, &info);
    return info;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The command's two kinds of text: its first words, and the rest.
enum class Role { Emphasised, Plain };

// One run of text on a row, in one role.
struct Span {
  SHORT row;
  SHORT column;
  std::string text;
  Role role;
};

// Checks that the rows hold exactly the spans, in the theme's colours on its
// background, and blanks as the console was found elsewhere.
void ExpectCells(const Screen& screen, SHORT rows, const std::vector<Span>& spans, const Theme& theme) {
  const auto width = static_cast<std::size_t>(screen.Info().dwSize.X);
  for (SHORT row = 0; row < rows; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    std::string text(width, ' ');
    std::vector<WORD> attributes(width, theme.found);
    for (const Span& span : spans) {
      if (span.row != row) continue;
      const WORD foreground = span.role == Role::Emphasised ? theme.emphasised : theme.plain;
      text.replace(static_cast<std::size_t>(span.column), span.text.size(), span.text);
      for (std::size_t i = 0; i < span.text.size(); ++i) {
        attributes[static_cast<std::size_t>(span.column) + i] =
            static_cast<WORD>((theme.found & BackgroundBits) | foreground);
      }
    }
    EXPECT_EQ(screen.Text(row, width), text);
    EXPECT_EQ(screen.Attributes(row, width), attributes);
  }
}

const std::string BannerText = "File Encryptor . Done by ._.Quelty._. ";

struct CellsCase {
  const char* name;
  std::vector<std::wstring> arguments;
  DWORD exit_status;
  std::vector<Span> message;
  SHORT cursor_row;
};

TEST(Console, HoldsTheTextsInItsThemeAndEndsAsItWasFound) {
  Screen screen;
  if (!screen.usable()) GTEST_SKIP() << "no console here: under wine, run the test on a terminal";
  ScratchFolder folder;
  WriteFile(folder / L"source", "abc");
  const std::vector<CellsCase> cases = {
      {"usage", {}, 1, {{4, 0, "Usage: BRIMUL filetoencrypt destinationfile ", Role::Emphasised}}, 6},
      {"same names",
       {folder / L"source", folder / L"source"},
       1,
       {{4, 0, "Error: source and destination files must be different.", Role::Emphasised}},
       6},
      {"not found",
       {folder / L"missing", folder / L"copy"},
       1,
       {{4, 0, "Error:", Role::Emphasised}, {4, 6, " File not found. Check your directory.", Role::Plain}},
       5},
      {"success",
       {folder / L"source", folder / L"copy"},
       0,
       {{4, 0, "YEAH!!", Role::Emphasised}, {4, 6, " Your file is now encrypted...........", Role::Plain}},
       5},
  };
  for (const Theme& theme : Themes) {
    for (const CellsCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + theme.name);
      screen.Clear(theme.found);
      const CommandResult outcome = RunCommand(c.arguments, {.console = screen.handle()});
      EXPECT_EQ(outcome.exit_status, c.exit_status);
      std::vector<Span> spans = c.message;
      spans.push_back({1, 0, BannerText, Role::Emphasised});
      ExpectCells(screen, 8, spans, theme);
      const CONSOLE_SCREEN_BUFFER_INFO info = screen.Info();
      EXPECT_EQ(info.dwCursorPosition.X, 0);
      EXPECT_EQ(info.dwCursorPosition.Y, c.cursor_row);
      // As it was found: on the default console, light grey.
      EXPECT_EQ(info.wAttributes, theme.found);
    }
  }
  EXPECT_EQ(ReadFile(folder / L"copy"), Shifted("abc"));
}

// Standard error as the console opened for writing only (cmd's 2> CON, 2>
// CONOUT$), on which its attributes can be neither read nor set: the texts
// still take the theme's colours, and the console is left as it was found.
TEST(Console, OpenedForWritingOnlyItStillHoldsTheTextsInItsTheme) {
  Screen screen;
  if (!screen.usable()) GTEST_SKIP() << "no console here: under wine, run the test on a terminal";
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE write_only = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                          OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(write_only, INVALID_HANDLE_VALUE);
  ScratchFolder folder;
  WriteFile(folder / L"source", "abc");
  for (const Theme& theme : Themes) {
    SCOPED_TRACE(theme.name);
    screen.Clear(theme.found);
    const CommandResult outcome = RunCommand({folder / L"source", folder / L"copy"}, {.console = write_only});
    EXPECT_EQ(outcome.exit_status, 0U);
    ExpectCells(screen, 8,
                {{1, 0, BannerText, Role::Emphasised},
                 {4, 0, "YEAH!!", Role::Emphasised},
                 {4, 6, " Your file is now encrypted...........", Role::Plain}},
                theme);
    EXPECT_EQ(screen.Info().wAttributes, theme.found);
  }
  ::CloseHandle(write_only);
}

TEST(Console, CtrlCDuringTheCopyLetsItFinishThenEndsTheRun) {
  Screen screen;
  if (!screen.usable()) GTEST_SKIP() << "no console here: under wine, run the test on a terminal";
  // The event goes to every program on the console: the harness keeps going.
  ASSERT_TRUE(::SetConsoleCtrlHandler(SwallowBreak, TRUE));
  ScratchFolder folder;
  // Far more than a pipe holds, so the copy is still running when the break comes.
  const std::string bytes = AllByteValues(std::size_t{16} * 1024 * 1024);
  WriteFile(folder / L"source", bytes);
  screen.Clear(DefaultTheme.found);
  bool sent = false;
  const CommandResult outcome =
      RunCommand({folder / L"source"}, {.console = screen.handle(), .on_output = [&](HANDLE, std::size_t) {
                                          if (!sent) sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
                                          ::Sleep(1);
                                        }});
  ASSERT_TRUE(sent);
  EXPECT_EQ(outcome.exit_status, 255U);
  EXPECT_TRUE(outcome.output == Shifted(bytes)) << "the copy was not finished whole";
  ExpectCells(screen, 7,
              {{1, 0, BannerText, Role::Emphasised},
               {4, 0, "YEAH!!", Role::Emphasised},
               {4, 6, " Your file is now encrypted...........", Role::Plain},
               {5, 0, "^C", Role::Plain}},
              DefaultTheme);
}

struct ConsoleCopyCase {
  const char* name;
  // The console by this name, rather than standard output; none for standard output.
  const wchar_t* destination;
};

TEST(Console, CtrlCStopsACopyToTheConsoleAtOnce) {
  Screen screen;
  if (!screen.usable()) GTEST_SKIP() << "no console here: under wine, run the test on a terminal";
  ASSERT_TRUE(::SetConsoleCtrlHandler(SwallowBreak, TRUE));
  ScratchFolder folder;
  // Text on the console for many minutes, were it written whole: 'k' is 'A'
  // shifted, and the rest of the 2 GiB holds nothing the disk must keep.
  WriteFile(folder / L"source", std::string(std::size_t{1024} * 1024, 'k'));
  fs::resize_file(folder.path() / "source", std::uintmax_t{2} * 1024 * 1024 * 1024);
  const auto width = static_cast<std::size_t>(screen.Info().dwSize.X);
  // Every name of the console, opened for writing only, which is how the
  // command opens a destination: the console all the same.
  const std::vector<ConsoleCopyCase> cases = {
      {"standard output", nullptr},  {"CONOUT$", L"CONOUT$"}, {"CON", L"CON"},
      {R"(\\.\CON)", LR"(\\.\CON)"}, {"CON.txt", L"CON.txt"}, {"con:", L"con:"},
  };
  for (const ConsoleCopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    screen.Clear(DefaultTheme.found);
    std::vector<std::wstring> arguments = {folder / L"source"};
    if (c.destination != nullptr) arguments.emplace_back(c.destination);
    bool sent = false;
    DWORD waited = WAIT_TIMEOUT;
    const CommandResult outcome = RunCommand(arguments, {.output = c.destination != nullptr ? nullptr : screen.handle(),
                                                         .console = screen.handle(),
                                                         .while_running = [&](HANDLE process) {
                                                           // Once the copy shows on the console.
                                                           while (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
                                                             if (screen.Text(5, width).starts_with("AAAA")) {
                                                               sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
                                                               break;
                                                             }
                                                             ::Sleep(1);
                                                           }
                                                           // Far less than the whole copy takes; it is ended here
                                                           // otherwise.
                                                           waited = ::WaitForSingleObject(process, 30'000);
                                                           if (waited != WAIT_OBJECT_0) ::TerminateProcess(process, 1);
                                                         }});
    ASSERT_TRUE(sent);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the copy went on after the break";
    EXPECT_EQ(outcome.exit_status, 255U);
    // "^C" at the start of the line below the copy, with nothing after it.
    const SHORT row = screen.Info().dwCursorPosition.Y;
    ASSERT_GE(row, 1);
    EXPECT_TRUE(screen.Text(static_cast<SHORT>(row - 1), width).starts_with("^C  "))
        << screen.Text(static_cast<SHORT>(row - 1), width);
  }
}

struct ToneBreakCase {
  const char* name;
  std::vector<std::wstring> arguments;
  // Where the cursor stands when the tone starts: the break is sent then.
  SHORT tone_row;
  std::vector<Span> screen;
  // The screen where the break is seen already at the line end that brought
  // the cursor there, just before the tone: the console tells when that line
  // end is on the screen, not when the command has gone on past it.
  std::vector<Span> screen_seen_before_tone;
};

TEST(Console, CtrlCDuringTheToneLeavesTheConsoleAsItWasFound) {
  Screen screen;
  if (!screen.usable()) GTEST_SKIP() << "no console here: under wine, run the test on a terminal";
  ASSERT_TRUE(::SetConsoleCtrlHandler(SwallowBreak, TRUE));
  ScratchFolder folder;
  WriteFile(folder / L"source", "abc");
  const std::vector<ToneBreakCase> cases = {
      // The break is seen after the message that follows the tone of a refusal, and before the success line;
      // its "^C" is in the colour then in force.
      {"usage",
       {},
       4,
       {{4, 0, "Usage: BRIMUL filetoencrypt destinationfile ", Role::Emphasised}, {5, 0, "^C", Role::Emphasised}},
       {{4, 0, "^C", Role::Emphasised}}},
      {"success",
       {folder / L"source", folder / L"copy"},
       3,
       {{4, 0, "^C", Role::Emphasised}},
       {{3, 0, "^C", Role::Emphasised}}},
  };
  const auto width = static_cast<std::size_t>(screen.Info().dwSize.X);
  for (const Theme& theme : {DefaultTheme, Themes.back()}) {
    for (const ToneBreakCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + theme.name);
      screen.Clear(theme.found);
      bool sent = false;
      const CommandResult outcome =
          RunCommand(c.arguments, {.console = screen.handle(), .while_running = [&](HANDLE process) {
                                     // The tone comes once the banner and its empty lines are there.
                                     while (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
                                       if (screen.Text(1, width).starts_with(BannerText) &&
                                           screen.Info().dwCursorPosition.Y == c.tone_row) {
                                         sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
                                         return;
                                       }
                                       ::Sleep(1);
                                     }
                                   }});
      ASSERT_TRUE(sent);
      EXPECT_EQ(outcome.exit_status, 255U);
      std::vector<Span> spans = screen.Text(c.tone_row, width).starts_with("^C") ? c.screen_seen_before_tone : c.screen;
      spans.push_back({1, 0, BannerText, Role::Emphasised});
      ExpectCells(screen, 8, spans, theme);
      EXPECT_EQ(screen.Info().wAttributes, theme.found);
    }
  }
}

TEST(Console, ALongCopyShowsItsProgressWithinTheWindowAndErasesIt) {
  Screen screen;
  if (!screen.usable()) GTEST_SKIP() << "no console here: under wine, run the test on a terminal";
  ScratchFolder folder;
  const std::string bytes = AllByteValues(std::size_t{32} * 1024 * 1024);
  WriteFile(folder / L"source", bytes);
  screen.Clear(DefaultTheme.found);
  const CONSOLE_SCREEN_BUFFER_INFO window = screen.Info();
  const std::size_t width =
      static_cast<std::size_t>(window.srWindow.Right) - static_cast<std::size_t>(window.srWindow.Left) + 1;
  const ULONGLONG start = ::GetTickCount64();
  std::string frame;
  // Read slowly, so that the copy lasts a few seconds; a frame is looked at once it has shown.
  const CommandResult outcome =
      RunCommand({folder / L"source"}, {.console = screen.handle(), .on_output = [&](HANDLE, std::size_t) {
                                          if (frame.empty() && ::GetTickCount64() - start > 1500) {
                                            frame = screen.Text(5, width);
                                          }
                                          ::Sleep(4);
                                        }});
  EXPECT_EQ(outcome.exit_status, 0U);
  EXPECT_TRUE(outcome.output == Shifted(bytes)) << "the copy is not the source shifted";
  frame.erase(frame.find_last_not_of(' ') + 1);
  EXPECT_NE(frame.find("% "), std::string::npos) << frame;
  EXPECT_NE(frame.find(" of 32 MiB"), std::string::npos) << frame;
  EXPECT_LT(frame.size(), width);
  ExpectCells(screen, 7,
              {{1, 0, BannerText, Role::Emphasised},
               {4, 0, "YEAH!!", Role::Emphasised},
               {4, 6, " Your file is now encrypted...........", Role::Plain}},
              DefaultTheme);
}

}  // namespace
