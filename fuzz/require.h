#pragma once

#include <cstdlib>

// What a parser promises of every input: a broken promise ends the run as
// a crash does, so that libFuzzer keeps the input that broke it.
inline void Require(bool promise) {
  if (!promise) std::abort();
}
