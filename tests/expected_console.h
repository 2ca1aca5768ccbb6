#pragma once

#include <string>

#include "plain_texts.h"

// What the command writes to a console that is not a terminal: lines ended with LF.
inline const PlainTexts Plain("\n");
inline const std::string PlainBanner = Plain.banner;
inline const std::string PlainUsage = Plain.usage;
inline const std::string PlainSameNames = Plain.same_names;
inline const std::string PlainNotFound = Plain.not_found;
inline const std::string PlainSuccess = Plain.success;
inline const std::string PlainWriteFailed = Plain.write_failed;
inline const std::string PlainReadFailed = Plain.read_failed;

// On a terminal, white is bold and light grey normal text, both in the
// terminal's own foreground.
inline std::string White(const std::string& text) { return "\x1b[1;39m" + text + "\x1b[22m"; }
inline std::string Grey(const std::string& text) { return "\x1b[22;39m" + text; }

inline const std::string TerminalBanner = "\r\n" + White("File Encryptor . Done by ._.Quelty._. ") + "\r\n\r\n";
inline const std::string TerminalSuccess =
    TerminalBanner + "\a\r\n" + White("YEAH!!") + Grey(" Your file is now encrypted...........") + "\r\n";
