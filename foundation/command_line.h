#pragma once
// The program's command line, handed in by main() when the foundation starts (never read during static
// initialisation). Argument 0 is the program path.

#include <string>
#include <vector>

void SetCommandLine(std::vector<std::string> args);
void SetCommandLine(int argc, const char* const* argv);
const std::vector<std::string>& CommandLineArgs();
// The number of arguments after the program path.
int ParamCount();
// Argument i (0: the program path); empty beyond the last.
std::string ParamStr(int i);
