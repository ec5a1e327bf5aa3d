// The termios speed constants of the line rates the serial component and the tools' tap share
// (POSIX systems only).
#pragma once

#include <termios.h>

#include <cstdint>

namespace zk {

// The speed constant of a rate, or B0 when the system has none for it.
inline speed_t SpeedConstant(std::int32_t rate) {
    switch (rate) {
        case 110: return B110;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B0;
    }
}

}  // namespace zk
