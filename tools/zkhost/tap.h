// `zkhost tap DEVICE --link PATH`: the decoding pass-through between a serial port and the
// driver (POSIX systems).
#pragma once

namespace zkhost {

// argv[0] is "tap".
int RunTap(int argc, char** argv);

}  // namespace zkhost
