#pragma once

// The late error file system's control files: "waiting" names the process
// whose close waits, and a write to "answer" ends that close with EIO.
inline constexpr const char* LateErrorWaiting = "waiting";
inline constexpr const char* LateErrorAnswer = "answer";
