// The Windows console: palette colours on the console's own background,
// UTF-16 text, the tone, and the progress line. Anywhere else (a file, a
// pipe): plain texts with CR LF line ends, no colour, tone, pause or
// progress, and nothing at all on a file of the copy's.
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "console/console_role.h"
#include "console/platform_console.h"
#include "console/progress_line.h"
#include "file_io.h"
#include "native_file.h"
#include "wide_text.h"

namespace {

constexpr DWORD ToneHertz = 220;
constexpr std::chrono::milliseconds ToneLength{120};
// The background and the foreground bits of a console attribute.
constexpr WORD BackgroundBits = 0xF0;
constexpr WORD ForegroundBits = 0x0F;
// Palette colours.
constexpr WORD Black = 0;
constexpr WORD LightGreyIndex = 7;
constexpr WORD DarkGreyIndex = 8;
constexpr WORD WhiteIndex = 15;

// A handle through which the console's attributes can be read and set:
// standard error may be the console opened for writing only (cmd's 2> CON),
// on which neither can be done, and then the console's own screen buffer is
// opened for both. Not valid where neither can be had.
NativeFile AttributesHandle(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  HANDLE duplicate = INVALID_HANDLE_VALUE;
  if (::GetConsoleScreenBufferInfo(console, &screen) &&
      ::DuplicateHandle(::GetCurrentProcess(), console, ::GetCurrentProcess(), &duplicate, 0, FALSE,
                        DUPLICATE_SAME_ACCESS)) {
    return NativeFile(duplicate);
  }
  return NativeFile(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
}

// Light grey, white and the other bright colours but dark grey: black stands
// out on them, white does not.
bool IsLightBackground(WORD attributes) {
  const auto background = static_cast<WORD>((attributes & BackgroundBits) >> 4U);
  return background == LightGreyIndex || background > DarkGreyIndex;
}

class NativeConsole final : public Console {
 public:
  NativeConsole(HANDLE handle, bool is_console, const ConsoleRole& role)
      : handle_(handle),
        is_console_(is_console),
        silent_(role.silent),
        copy_on_console_(role.copy_on_terminal),
        shows_progress_(is_console_ && !role.copy_on_terminal) {
    if (!is_console_) return;
    attributes_handle_ = AttributesHandle(handle_);
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (::GetConsoleScreenBufferInfo(attributes_handle_.get(), &screen)) found_ = screen.wAttributes;
    attributes_ = found_;
  }

  // White is the emphasised text, white on a dark background and black on
  // a light one; light grey is the console's own foreground, so that the
  // console ends as it was found, light grey on the default console; where
  // the two would be one colour, the rest takes the palette's other grey.
  void SetForeground(Colour colour) override {
    if (!is_console_) return;
    const bool light = IsLightBackground(found_);
    const WORD emphasised = light ? Black : WhiteIndex;
    WORD plain = found_ & ForegroundBits;
    if (plain == emphasised) plain = light ? DarkGreyIndex : LightGreyIndex;
    attributes_ = static_cast<WORD>((found_ & ~ForegroundBits) | (colour == Colour::White ? emphasised : plain));
  }

  // Each text in its colour, and the console as it was found after it, so
  // that however the run ends (Ctrl-C during the tone too) the console keeps
  // its own colours.
  void WriteText(std::string_view text) override {
    if (!is_console_) {
      Write(text);
      return;
    }
    const std::wstring wide = Wide(fresh_line_due_ ? "\r\n" + std::string(text) : std::string(text));
    fresh_line_due_ = false;
    ::SetConsoleTextAttribute(attributes_handle_.get(), attributes_);
    std::size_t done = 0;
    while (done < wide.size()) {
      DWORD written = 0;
      if (!::WriteConsoleW(handle_, wide.data() + done, static_cast<DWORD>(wide.size() - done), &written, nullptr) ||
          written == 0) {
        break;
      }
      done += written;
    }
    ::SetConsoleTextAttribute(attributes_handle_.get(), found_);
  }

  void WriteLineEnd() override {
    fresh_line_due_ = false;
    WriteText("\r\n");
  }

  // Beep may return at once, as where no speaker answers: the run waits the
  // whole tone all the same.
  void Beep() override {
    if (!is_console_) return;
    const auto end = std::chrono::steady_clock::now() + ToneLength;
    ::Beep(ToneHertz, static_cast<DWORD>(ToneLength.count()));
    std::this_thread::sleep_until(end);
  }

  // The console echoes keys only to a program that reads them: there is
  // nothing to hide, only the copy's start to mark.
  void HideTypedKeys() override { copy_started_ = true; }

  void ShowProgress(std::int64_t copied, std::optional<std::int64_t> total, bool stopping) override {
    if (!shows_progress_) return;
    const std::optional<double> seconds = progress_.Due();
    if (!seconds) return;
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    const std::size_t columns = ::GetConsoleScreenBufferInfo(attributes_handle_.get(), &screen)
                                    ? static_cast<std::size_t>(screen.srWindow.Right - screen.srWindow.Left + 1)
                                    : 0;
    DrawFrame(ProgressLine::FrameText(copied, total, *seconds, stopping, columns));
  }

  void EndProgress() override {
    DrawFrame("");
    progress_.Reset();
    fresh_line_due_ = copy_started_ && copy_on_console_;
    copy_started_ = false;
  }

  // A process has one console: any handle of it, by whatever name it was
  // opened (CON, CONOUT$, CON.txt), is this one's.
  void CopyGoesTo(NativeHandle destination) override {
    if (!is_console_ || !IsConsoleHandle(destination)) return;
    copy_on_console_ = true;
    shows_progress_ = false;
  }

  // The console shows no echo of the break key: the command writes "^C".
  bool ShowsBreakKeyEcho() override { return false; }
  void EraseBreakKeyEcho() override {}

 private:
  void Write(std::string_view text) {
    if (!silent_) WriteAll(handle_, std::as_bytes(std::span(text)));
  }

  // Draws text over the last frame, blanks where the last was longer, and
  // leaves the cursor at the start of the line.
  void DrawFrame(const std::string& text) {
    if (text.empty() && frame_length_ == 0) return;
    std::string frame = "\r" + text;
    if (frame_length_ > text.size()) frame.append(frame_length_ - text.size(), ' ');
    frame += '\r';
    WriteText(frame);
    frame_length_ = text.size();
  }

  HANDLE handle_;
  NativeFile attributes_handle_;
  bool is_console_;
  bool silent_;
  bool copy_on_console_;
  bool shows_progress_;
  bool copy_started_ = false;
  // The copy's text went to this console, so the cursor may be anywhere on its line.
  bool fresh_line_due_ = false;
  // The attributes in force when the command started, and those the next
  // text takes.
  WORD found_ = LightGreyIndex;
  WORD attributes_ = LightGreyIndex;
  ProgressLine progress_;
  std::size_t frame_length_ = 0;
};

}  // namespace

std::unique_ptr<Console> OpenConsole(const std::optional<std::string>& destination_name, bool in_files) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  // A process has one console: standard output on it is the console's own;
  // a named destination is asked once it is open (CopyGoesTo).
  const ConsoleFacts facts{.is_terminal = IsConsoleHandle(error),
                           .in_files = in_files,
                           .copy_on_terminal = !destination_name && IsConsoleHandle(::GetStdHandle(STD_OUTPUT_HANDLE))};
  return std::make_unique<NativeConsole>(error, facts.is_terminal, RoleOf(facts));
}
