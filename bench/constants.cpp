// Prints the copy's constants as shell assignments, so that the benchmark
// takes them from the build it measures.
#include <cstdio>

#include "copy_loop.h"

int main() {
  std::printf("buffer_size=%zu\nshift_amount=%u\n", BufferSize, unsigned{ShiftAmount});
  return 0;
}
