#pragma once

#include <string>

#include "plain_texts.h"

// On a terminal, white is bold and light grey normal text, both in the
// terminal's own foreground: the sequences of the xterm-256color entry that
// the tests run the command with.
inline const std::string NormalText = "\x1b(B\x1b[m";
inline std::string White(const std::string& text) { return NormalText + "\x1b[1m" + text + NormalText; }
inline std::string Grey(const std::string& text) { return NormalText + text; }

inline const std::string TerminalBanner = "\r\n" + White("File Encryptor . Done by ._.Quelty._. ") + "\r\n\r\n";
inline const std::string TerminalSuccess =
    TerminalBanner + "\a\r\n" + White("YEAH!!") + Grey(" Your file is now encrypted...........") + "\r\n";
