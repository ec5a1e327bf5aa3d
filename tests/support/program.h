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

// The same in two steps, for a program that runs beside others: Start gives its process id
// (its output goes to files named after `name` in `dir`), Finish sends it SIGTERM when
// `terminate` is set and waits for it.
int StartProgram(const std::vector<std::string>& all, const TempDir& dir, const std::string& name);
ProgramRun FinishProgram(int pid, const TempDir& dir, const std::string& name, bool terminate);

// zkhost from the build tree with the driver library of the build tree.
ProgramRun Zkhost(const std::vector<std::string>& args, const TempDir& dir, double signalAfter = 0,
                  double againAfter = 0);

}  // namespace zktest
