/*
 * Works out the console's role from facts alone.
 */
#include "console/console_role.h"

ConsoleRole RoleOf(const ConsoleFacts& facts) {
  // A terminal is never silent, even with in_files set.
  return {.silent = !facts.is_terminal && facts.in_files,
          .copy_on_terminal = facts.is_terminal && (facts.in_files || facts.copy_on_terminal)};
}
