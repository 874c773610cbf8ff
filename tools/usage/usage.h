// How every tool answers its command line's two questions that have
// nothing to do with its work: `--help` (or `-h`) prints the usage on
// standard output and ends with status 0; an option the tool does not take
// names it and prints the usage on standard error and ends with status 2.
// The usage text begins "usage: PROGRAM ...".
#pragma once

#include <string_view>

namespace tvr::tools {

inline constexpr int kHelpStatus = 0;
inline constexpr int kUnknownOptionStatus = 2;

// "--help" or "-h".
bool isHelpOption(std::string_view arg);

// Prints `usage` on standard output; returns the exit status of --help.
int printHelp(std::string_view usage);

// Names `option` and prints `usage` on standard error; returns the exit
// status of an unknown option.
int unknownOption(std::string_view usage, std::string_view option);

// For tools whose first argument is a command or a name: the exit status
// when that argument is --help, -h or some other option, -1 when the tool
// goes on with its own parsing.
int answerFirstArgument(int argc, char** argv, std::string_view usage);

// For tools that take no arguments: the exit status when there is one
// (--help, -h, or anything else as an unknown option), -1 when there is none.
int answerNoArguments(int argc, char** argv, std::string_view usage);

}  // namespace tvr::tools
