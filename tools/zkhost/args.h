// What the commands of zkhost that take one file do with an argument none of their options
// took.
#pragma once

#include <cstdio>
#include <string>

namespace zkhost {

// -h or --help prints `help` (the command ends with 0); the first argument that is not an
// option names the file; anything else is refused on stderr, naming `command` (the command
// ends with 2). -1: the argument was taken, go on.
inline int FileOrHelpArgument(const std::string& arg, const char* command, const char* help, std::string& file) {
    if (arg == "-h" || arg == "--help") {
        std::fputs(help, stdout);
        return 0;
    }
    if (file.empty() && !arg.empty() && arg[0] != '-') {
        file = arg;
        return -1;
    }
    std::fprintf(stderr, "zkhost %s: unexpected argument '%s'\n", command, arg.c_str());
    return 2;
}

}  // namespace zkhost
