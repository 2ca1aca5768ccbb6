#include <string>
#include <vector>

#include "brimul.h"
#include "wide_text.h"

// The wide command line, so that any name reaches the command whole.
int wmain(int argc, wchar_t* argv[]) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(Utf8(argv[i]));
  return RunBrimul(arguments);
}
