/*
 * Makes test input and the bytes a copy of it must hold.
 */
#include "shifted_bytes.h"

#include "copy_loop.h"

std::string Shifted(const std::string& bytes) {
  std::string shifted = bytes;
  // 'k' (107) becomes 'A' (65), so byte 0 wraps to 214.
  for (char& byte : shifted) byte = static_cast<char>(static_cast<unsigned char>(byte) - ShiftAmount);
  return shifted;
}

std::string AllByteValues(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 256);
  return bytes;
}
