#pragma once

#include <string>

#include "plain_texts.h"

// On a terminal, white is bold and light grey normal text, both in the
// terminal's own foreground.
inline std::string White(const std::string& text) { return "\x1b[1;39m" + text + "\x1b[22m"; }
inline std::string Grey(const std::string& text) { return "\x1b[22;39m" + text; }

inline const std::string TerminalBanner = "\r\n" + White("File Encryptor . Done by ._.Quelty._. ") + "\r\n\r\n";
inline const std::string TerminalSuccess =
    TerminalBanner + "\a\r\n" + White("YEAH!!") + Grey(" Your file is now encrypted...........") + "\r\n";
