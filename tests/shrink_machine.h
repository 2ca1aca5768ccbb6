#pragma once

#include <string>

// A recorded machine (recorded_machine.h) on which the walk allows a copy
// from source to destination, cut down to the lines that decision needs:
// every run of lines, then every line, whose removal leaves both names to
// be walked and the copy still allowed is removed, as long as any is. A
// first cut of a machine the model found a fault on (a copy allowed that
// changes the source, which no cut of its facts makes safe): a fact whose
// absence makes the walk bolder (a loop device's folder in sysfs) may go
// with it, so a person still checks that what is left is a machine a
// system could show before keeping it as a fixture.
std::string ShrunkMachine(const std::string& text, const std::string& source, const std::string& destination);
