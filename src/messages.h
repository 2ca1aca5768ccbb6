/*
 * Holds the command's messages as compile-time constants, inline so that including sources share
 * one definition of each.
 */
#pragma once

#include <string_view>

// Every text the command shows.
inline constexpr std::string_view Banner = "File Encryptor . Done by ._.Quelty._. ";
inline constexpr std::string_view Usage = "Usage: BRIMUL filetoencrypt destinationfile ";
inline constexpr std::string_view SameNames = "Error: source and destination files must be different.";
// The tails below begin with a space, so that they can directly follow a head; none of these texts
// ends in a line break.
inline constexpr std::string_view ErrorHead = "Error:";
inline constexpr std::string_view NotFoundTail = " File not found. Check your directory.";
inline constexpr std::string_view SuccessHead = "YEAH!!";
inline constexpr std::string_view SuccessTail = " Your file is now encrypted...........";
inline constexpr std::string_view WriteFailedTail = " Could not write the destination file.";
inline constexpr std::string_view ReadFailedTail = " Could not read the source file.";
inline constexpr std::string_view BreakEcho = "^C";
