#include "zkhost/init_reason.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "wire/parfile.h"

namespace zkhost {

std::string PortOpenProblem(const std::string& device) {
#ifdef _WIN32
    const std::string path = device.rfind("\\\\.\\", 0) == 0 ? device : "\\\\.\\" + device;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        const bool serial = GetCommState(h, &dcb) != 0;
        const DWORD code = serial ? 0 : GetLastError();
        CloseHandle(h);
        if (serial) return {};
        char text[256] = {};
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text, nullptr);
        return "the port " + device + " opens but is no serial port: " + std::string(text);
    }
    const DWORD code = GetLastError();
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text, nullptr);
    std::string reason(text);
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == '.')) reason.pop_back();
    return "the port " + device + " does not open: " + reason + " (error " + std::to_string(code) + ")";
#else
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return "the port " + device + " does not open: " + std::strerror(errno);
    termios t{};
    const bool serial = tcgetattr(fd, &t) == 0;
    const int code = errno;
    close(fd);
    if (serial) return {};
    return "the port " + device + " opens but is no serial port: " + std::strerror(code);
#endif
}

std::vector<std::string> InitFailureReasons(const CheckResult& checked, const std::string& parFile) {
    std::vector<std::string> out;
    if (!checked.Opened) {
        out.push_back("the parameter file " + parFile + " cannot be read");
        return out;
    }
    if (!checked.Accepted) {
        // The driver refuses the file: the lines that `zkhost check` names.
        for (const CheckWarning& w : checked.Warnings)
            out.push_back(parFile + (w.Line ? ":" + std::to_string(w.Line) : std::string()) + ": " + w.Text);
        if (out.empty()) out.push_back(parFile + ": " + checked.Error);
        return out;
    }
    zkwire::LineDef line;
    std::string error;
    zkwire::ScanParameterFile(parFile, line, error);
#ifdef _WIN32
    const std::string device = line.device.empty() ? "COM" + std::to_string(line.comPort) : line.device;
#else
    const std::string device = line.device.empty() ? "/dev/ttyS" + std::to_string(line.comPort - 1) : line.device;
#endif
    const std::string problem = PortOpenProblem(device);
    out.push_back(problem.empty() ? "the port " + device + " opens now (was it busy, or held by another program?)"
                                  : problem);
    return out;
}

}  // namespace zkhost
