// printf-style formatting into std::string (locale-independent for the formats the driver uses).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace zk {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string Fmt(const char* format, ...);

std::string VFmt(const char* format, va_list args);

// Upper-case hexadecimal digits: of a nibble ('?' above 15), a byte, a word (high byte first).
char NibbleToHex(unsigned nibble);
std::string ByteToHex(std::uint8_t b);
std::string WordToHex(std::uint16_t w);
// Two hexadecimal digits and a blank per byte.
std::string BytesToHex(std::string_view bytes);

}  // namespace zk
