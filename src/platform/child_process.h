// Helper programs the layer starts (dialogs, clipboard tools): found in PATH and run with an argument vector,
// never through a shell. Only src/platform/ and tests include it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// A bare program name (no '/') looked up in PATH's folders as execvp would: true with the path of the first
// regular file of that name the user may execute (system text throughout).
bool FindInPath(std::string_view program, std::string* found);
// Whether such a program lies in one of PATH's folders.
bool InPath(const std::string& program);
// Whether a desktop session is there to show windows on (DISPLAY or WAYLAND_DISPLAY).
bool HaveDesktop();
// Runs args[0] with the arguments: `input` on its standard input, its standard output into *output (discarded
// when null), standard error left as it is. `idle` (may be null) runs every few milliseconds while the program
// has not finished. Its exit status, or -1 when it could not be started or ended by a signal.
int RunProgram(const std::vector<std::string>& args, std::string_view input, std::string* output, void (*idle)());

// The lines of a program's output without their line ends (LF or CR LF); empty lines are left out.
std::vector<std::string> OutputLines(std::string_view output);

}  // namespace qz
