#include "base/cp1250.h"

namespace zk {

std::string Cp1250ToUtf8(std::string_view cp1250) {
    std::string out;
    out.reserve(cp1250.size() * 2);
    for (const char ch : cp1250) {
        const auto b = static_cast<unsigned char>(ch);
        char32_t cp = b < 0x80 ? b : kCp1250High[b - 0x80];
        if (cp == 0 && b != 0) cp = 0xFFFD;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string Utf8ToCp1250(std::string_view utf8) {
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const Utf8Char c = DecodeUtf8(utf8.data(), utf8.size(), i);
        if (c.status == Utf8Status::Truncated) {  // a sequence cut off at the end
            out += '?';
            break;
        }
        i += c.length;
        if (c.status == Utf8Status::BadLead) {
            out += '?';
            continue;
        }
        const int b = Cp1250FromCodePoint(c.cp);
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

}  // namespace zk
