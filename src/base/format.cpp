#include "base/format.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace zk {

std::string VFmt(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<std::size_t>(n));
}

std::string Fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = VFmt(format, args);
    va_end(args);
    return s;
}

char NibbleToHex(unsigned nibble) {
    if (nibble < 10) return static_cast<char>('0' + nibble);
    if (nibble < 16) return static_cast<char>('A' + nibble - 10);
    return '?';
}

std::string ByteToHex(std::uint8_t b) { return {NibbleToHex(b >> 4), NibbleToHex(b & 0x0F)}; }

std::string WordToHex(std::uint16_t w) {
    return ByteToHex(static_cast<std::uint8_t>(w >> 8)) + ByteToHex(static_cast<std::uint8_t>(w & 0xFF));
}

std::string BytesToHex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        out += ByteToHex(static_cast<std::uint8_t>(c));
        out += ' ';
    }
    return out;
}

}  // namespace zk
