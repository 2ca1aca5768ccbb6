#pragma once

#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>

// The rows of a table that cannot run here. Each is told as it is skipped,
// and the later rows still run; a test whose every row is skipped is
// skipped itself, with all the reasons.
class SkippedRows {
 public:
  void Skip(std::string_view row, std::string_view why) {
    std::cout << "skipped \"" << row << "\": " << why << "\n";
    reasons_ += std::string(reasons_.empty() ? "" : "; ") + std::string(row) + ": " + std::string(why);
    ++count_;
  }
  bool All(std::size_t rows) const { return count_ == rows; }
  const std::string& reasons() const { return reasons_; }

 private:
  std::size_t count_ = 0;
  std::string reasons_;
};
