#pragma once

#include <string>

// What the command writes to a console that is not a terminal.
inline const std::string PlainBanner = "\nFile Encryptor . Done by ._.Quelty._. \n\n";
inline const std::string PlainUsage = PlainBanner + "\nUsage: BRIMUL filetoencrypt destinationfile \n\n";
inline const std::string PlainSameNames = PlainBanner + "\nError: source and destination files must be different.\n\n";
inline const std::string PlainNotFound = PlainBanner + "\nError: File not found. Check your directory.\n";
inline const std::string PlainSuccess = PlainBanner + "\nYEAH!! Your file is now encrypted...........\n";
inline const std::string PlainWriteFailed = PlainSuccess + "Error: Could not write the destination file.\n";
inline const std::string PlainReadFailed = PlainSuccess + "Error: Could not read the source file.\n";

// On a terminal, white is bold and light grey normal text, both in the
// terminal's own foreground.
inline std::string White(const std::string& text) { return "\x1b[1;39m" + text + "\x1b[22m"; }
inline std::string Grey(const std::string& text) { return "\x1b[22;39m" + text; }

inline const std::string TerminalBanner = "\r\n" + White("File Encryptor . Done by ._.Quelty._. ") + "\r\n\r\n";
inline const std::string TerminalSuccess =
    TerminalBanner + "\a\r\n" + White("YEAH!!") + Grey(" Your file is now encrypted...........") + "\r\n";
