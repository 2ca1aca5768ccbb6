/*
 * Passes on the arguments after the program's name; the result becomes the exit status.
 */
#include <string>
#include <vector>

#include "brimul.h"

int main(int argc, char* argv[]) { return RunBrimul(std::vector<std::string>(argv + 1, argv + argc)); }
