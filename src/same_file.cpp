#include "same_file.h"

#include <unistd.h>

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool DestinationIsSource(const std::string& source_name, const std::string& destination_name) {
  if (source_name == destination_name) return true;
  struct stat source {};
  if (::stat(source_name.c_str(), &source) != 0) return false;
  struct stat destination {};
  const int found =
      destination_name.empty() ? ::fstat(STDOUT_FILENO, &destination) : ::stat(destination_name.c_str(), &destination);
  return found == 0 && SameFile(source, destination);
}
