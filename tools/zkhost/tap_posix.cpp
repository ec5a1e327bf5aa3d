// `zkhost tap`: a pass-through between a real serial port (the modem) and a pseudo-terminal that
// the driver opens in its place, every chunk printed with its time and decoded as it goes, the
// port's modem lines shown when they change, and the raw traffic written to a capture that
// `zkhost decode` reads back.
#include "zkhost/tap.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

#include "line/termios_speed.h"
#include "wire/codec.h"
#include "wire/trace_line.h"
#include "zkhost/decode.h"
#include "zkhost/json.h"

namespace zkhost {
namespace {

std::atomic<int> tapSignal{0};
void OnTapSignal(int signal) { tapSignal = signal; }

// The [COM] settings on the port, raw otherwise; false and the reason when they do not fit.
bool SetPort(int fd, const zkwire::LineDef& line, std::string& error) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        error = std::string("the port takes no serial settings: ") + std::strerror(errno);
        return false;
    }
    cfmakeraw(&t);
    const speed_t speed = line.baud > 0 && line.baud <= INT32_MAX ? zk::SpeedConstant(static_cast<std::int32_t>(line.baud)) : B0;
    if (speed == B0) {
        error = "BAUD " + std::to_string(line.baud) + " is not a speed the port knows";
        return false;
    }
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    switch (line.dataBits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    if (line.parity == "EVEN") t.c_cflag |= PARENB;
    else if (line.parity == "ODD") t.c_cflag |= PARENB | PARODD;
#ifdef CMSPAR
    else if (line.parity == "MARK") t.c_cflag |= PARENB | PARODD | CMSPAR;
    else if (line.parity == "SPACE") t.c_cflag |= PARENB | CMSPAR;
#endif
    if (line.stopBits != "1") t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        error = std::string("the port refuses the settings: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::string LinesText(int bits) {
    std::string out;
    auto one = [&](const char* name, int bit) { out += std::string(out.empty() ? "" : " ") + name + "=" + ((bits & bit) ? "1" : "0"); };
    one("DTR", TIOCM_DTR);
    one("RTS", TIOCM_RTS);
    one("CTS", TIOCM_CTS);
    one("DSR", TIOCM_DSR);
    one("CD", TIOCM_CAR);
    one("RI", TIOCM_RNG);
    return out;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int RunTap(int argc, char** argv) {
    const char* usage =
        "usage: zkhost tap DEVICE --link PATH [--par FILE] [--json] [--capture FILE] [--quiet]\n"
        "  Passes the bytes between the serial port DEVICE and a pseudo-terminal that the driver\n"
        "  opens as its DEVICE (PATH, a symbolic link made by the tap), at the [COM] settings of\n"
        "  the parameter file (9600 8N1 without one). Every chunk is printed with its time and\n"
        "  decoded (the modem dialogue, frames, items, check bytes, stray bytes); the port's modem\n"
        "  lines are shown when they change. --capture appends the raw traffic to FILE, which\n"
        "  `zkhost decode FILE` reads back. --quiet: the decoded events only, no chunk lines.\n"
        "  Ctrl-C (SIGINT) or SIGTERM ends it and removes the link.\n";
    std::string device, link, par, capturePath;
    bool json = false, quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--link" && i + 1 < argc) link = argv[++i];
        else if (arg == "--par" && i + 1 < argc) par = argv[++i];
        else if (arg == "--capture" && i + 1 < argc) capturePath = argv[++i];
        else if (arg == "--json") json = true;
        else if (arg == "--quiet") quiet = true;
        else if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (device.empty() && !arg.empty() && arg[0] != '-') device = arg;
        else {
            std::fprintf(stderr, "zkhost tap: unexpected argument '%s'\n%s", arg.c_str(), usage);
            return 2;
        }
    }
    if (device.empty() || link.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    zkwire::LineDef line;
    if (!par.empty()) {
        std::string error;
        if (!zkwire::ScanParameterFile(par, line, error)) {
            std::fprintf(stderr, "zkhost tap: %s\n", error.c_str());
            return 2;
        }
    }
    struct stat st{};
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        std::fprintf(stderr, "zkhost tap: %s exists and is no symbolic link; it is kept and the tap does not start\n",
                     link.c_str());
        return 2;
    }
    const int port = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (port < 0) {
        std::fprintf(stderr, "zkhost tap: cannot open the port %s: %s\n", device.c_str(), std::strerror(errno));
        return 3;
    }
    std::string error;
    if (!SetPort(port, line, error)) {
        std::fprintf(stderr, "zkhost tap: %s: %s\n", device.c_str(), error.c_str());
        close(port);
        return 3;
    }
    int master = -1, slave = -1;
    char slaveName[256] = {};
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "zkhost tap: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        close(port);
        return 3;
    }
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    unlink(link.c_str());
    if (symlink(slaveName, link.c_str()) != 0) {
        std::fprintf(stderr, "zkhost tap: cannot make the link %s: %s\n", link.c_str(), std::strerror(errno));
        close(master);
        close(slave);
        close(port);
        return 3;
    }
    std::FILE* capture = nullptr;
    if (!capturePath.empty() && !(capture = std::fopen(capturePath.c_str(), "a"))) {
        std::fprintf(stderr, "zkhost tap: cannot open the capture %s: %s\n", capturePath.c_str(), std::strerror(errno));
        unlink(link.c_str());
        return 2;
    }
    std::signal(SIGINT, OnTapSignal);
    std::signal(SIGTERM, OnTapSignal);

    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    auto record = [&](const std::string& stamp, double t, const char* what, const std::string& rest) {
        if (!capture) return;
        std::fprintf(capture, "%s +%.6f %s %s\n", stamp.c_str(), t, what, rest.c_str());
        std::fflush(capture);
    };
    auto show = [&](const std::vector<DecodeEvent>& events) {
        for (const DecodeEvent& e : events) std::fputs(FormatEvent(e, json).c_str(), stdout);
        std::fflush(stdout);
    };
    {
        const std::string parity = line.parity.empty() ? "N" : line.parity.substr(0, 1);
        char text[512];
        std::snprintf(text, sizeof text, "tap %s <-> %s (%s) at %ld %ld%s%s", device.c_str(), link.c_str(), slaveName,
                      line.baud, line.dataBits, parity.c_str(), line.stopBits.c_str());
        const std::string stamp = zkwire::LocalTimeText();
        record(stamp, 0.0, "#", text);
        DecodeEvent e;
        e.stamp = stamp;
        e.time = 0;
        e.kind = "note";
        e.text = text;
        show({e});
    }

    LineDecoder decoder(line);
    double lastBytes[2] = {-1, -1};
    int lines = -1;
    bool linesReported = false;
    char buf[4096];
    while (!tapSignal.load()) {
        pollfd fds[2] = {{master, POLLIN, 0}, {port, POLLIN, 0}};
        const int ready = poll(fds, 2, 100);
        if (ready < 0 && errno != EINTR) break;
        std::vector<DecodeEvent> events;
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) continue;  // the driver's side closed: the slave stays open here
            const std::string bytes(buf, static_cast<size_t>(n));
            const Side side = i == 0 ? Side::Driver : Side::Line;
            if (!WriteAll(i == 0 ? port : master, buf, bytes.size())) {
                std::fprintf(stderr, "zkhost tap: writing to the %s failed: %s\n", i == 0 ? "port" : "driver's terminal",
                             std::strerror(errno));
            }
            const double t = seconds();
            const std::string stamp = zkwire::LocalTimeText();
            const std::string chunk = zkwire::ChunkText(bytes);
            record(stamp, t, SideName(side), chunk);
            if (!quiet && !json) std::printf("%s +%.6f %s %s\n", stamp.c_str(), t, SideName(side), chunk.c_str());
            decoder.Feed(side, bytes, t, stamp, events);
            lastBytes[i] = t;
        }
        // A side that has been silent for a while: what waits of it is explained as it stands.
        const double now = seconds();
        for (int i = 0; i < 2; ++i)
            if (lastBytes[i] >= 0 && now - lastBytes[i] > 0.5) {
                decoder.Flush(i == 0 ? Side::Driver : Side::Line, events);
                lastBytes[i] = -1;
            }
        int bits = 0;
        if (ioctl(port, TIOCMGET, &bits) == 0) {
            if (bits != lines) {
                lines = bits;
                DecodeEvent e;
                e.stamp = zkwire::LocalTimeText();
                e.time = now;
                e.side = Side::Line;
                e.kind = "lines";
                e.text = LinesText(bits);
                record(e.stamp, e.time, "lines", e.text);
                events.push_back(e);
            }
        } else if (!linesReported) {
            linesReported = true;
            DecodeEvent e;
            e.stamp = zkwire::LocalTimeText();
            e.time = now;
            e.kind = "note";
            e.text = std::string("the port reports no modem lines (") + std::strerror(errno) + ")";
            record(e.stamp, e.time, "#", e.text);
            events.push_back(e);
        }
        show(events);
    }
    std::vector<DecodeEvent> events;
    decoder.FlushAll(events);
    show(events);
    if (capture) std::fclose(capture);
    unlink(link.c_str());
    close(master);
    close(slave);
    close(port);
    std::fprintf(stderr, "zkhost tap: stopped by signal %d; %s removed\n", tapSignal.load(), link.c_str());
    return 0;
}

}  // namespace zkhost
