#pragma once

#include <memory>
#include <optional>
#include <string>

#include "console/console.h"

// The console of this platform on the process's standard error. The copy
// goes to the file destination_name, or to standard output when there is no
// name. in_files: standard error is the source's or the destination's file,
// where a console that is no terminal writes nothing at all. No progress line
// is drawn into the copy: where standard output, with no name, is the
// console's terminal, or the named destination, once open, turns out to be
// (see Console::CopyGoesTo).
std::unique_ptr<Console> OpenConsole(const std::optional<std::string>& destination_name, bool in_files);
