#pragma once

#include <cstddef>
#include <string>

// Every byte of bytes lowered by the shift, as the copy must be.
std::string Shifted(const std::string& bytes);

// Each byte value in turn, repeated to length bytes.
std::string AllByteValues(std::size_t length);
