#pragma once

#include <string>
#include <vector>

#include "footing.h"
#include "system_facts.h"

// The walk of what a file rests on (see footing.h), over what facts tell of
// the system.

// What the file name leads to rests on; empty where it leads to none.
std::vector<Footing> WalkName(SystemFacts& facts, const std::string& name);
// What a file still to be made under made (every link of the name already
// followed) would rest on: the folder it would be made in, and what that
// folder rests on.
std::vector<Footing> WalkNewFile(SystemFacts& facts, const std::string& made);
// What the open file rests on; empty where it cannot be asked.
std::vector<Footing> WalkOpenFile(SystemFacts& facts, int descriptor);
