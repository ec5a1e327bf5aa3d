#include "wire/trace_line.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "wire/codec.h"

namespace zkwire {

std::string LocalTimeText() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
#ifdef _WIN32
    tm = *std::localtime(&t);  // the C runtime keeps one result per thread
#else
    localtime_r(&t, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03d", text,
                  static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000));
    return out;
}

std::string ChunkText(std::string_view bytes) {
    std::string printable;
    for (char c : bytes) printable += (Byte(c) >= 0x20 && Byte(c) < 0x7F) ? c : '.';
    return HexText(bytes) + "  |" + printable + "|";
}

}  // namespace zkwire
