// The shell's help viewer, the program "PegHelp.exe". The desktop has no help files to show: a
// start of the viewer is recorded (for tests) and logged as one line.
#pragma once

#include <string>
#include <vector>

namespace shell {

// Makes "PegHelp.exe" a program of the platform (shell::start does it).
void register_help_viewer();

// The command lines the help viewer was started with, oldest first.
std::vector<std::u16string> help_launches();
void clear_help_launches();

} // namespace shell
