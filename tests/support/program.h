// The tools as programs: run one with arguments in a directory, its output collected.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zktest {

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs the program (a full path) with the arguments in `dir`; `signalAfter` > 0 sends SIGTERM
// after that many seconds, and `againAfter` > 0 a second one that much later.
ProgramRun RunProgram(const std::vector<std::string>& all, const TempDir& dir, double signalAfter = 0,
                      double againAfter = 0);

// zkhost from the build tree with the driver library of the build tree.
ProgramRun Zkhost(const std::vector<std::string>& args, const TempDir& dir, double signalAfter = 0,
                  double againAfter = 0);

}  // namespace zktest
