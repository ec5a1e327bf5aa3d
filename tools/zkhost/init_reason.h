// Why Init failed, in more words than the driver's short text: the parameter file's errors with
// their lines (as `zkhost check` finds them), or the port the driver could not open and the
// system's reason, found by opening it the same way.
#pragma once

#include <string>
#include <vector>

#include "zkhost/check.h"

namespace zkhost {

// The lines to print after "Init failed" (UTF-8), for the parameter file that Init was given.
std::vector<std::string> InitFailureReasons(const CheckResult& checked, const std::string& parFile);

// The port's name and why it does not open as a serial port now; empty when it opens.
std::string PortOpenProblem(const std::string& device);

}  // namespace zkhost
