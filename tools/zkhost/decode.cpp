#include "zkhost/decode.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "wire/codec.h"
#include "zkhost/json.h"

namespace zkhost {
namespace {

using zkwire::Byte;

constexpr std::string_view kItemLetters = "YyABbCEHKkLRNnXQ";

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

unsigned U(size_t n) { return static_cast<unsigned>(n); }  // counts of frame bytes, for the texts

bool Printable(char c) { return Byte(c) >= 0x20 && Byte(c) < 0x7F; }
bool LineEnd(char c) { return c == '\r' || c == '\n'; }

int BitCount(unsigned mask) {
    int n = 0;
    for (; mask; mask >>= 1) n += mask & 1;
    return n;
}

// "1-3 5" for the groups of a mask (group 1 in bit 0).
std::string Groups(unsigned mask, int bits) {
    std::string out;
    for (int g = 0; g < bits; ++g)
        if (mask >> g & 1) out += (out.empty() ? "" : " ") + std::to_string(g + 1);
    return out.empty() ? "none" : out;
}

std::string RealText(double v) { return Format("%.6g", v); }

// The station real at byte p of s (three bytes; zero where s ends).
double Real3(std::string_view s, size_t p) {
    auto b = [&](size_t i) { return i < s.size() ? Byte(s[i]) : uint8_t{0}; };
    return zkwire::DecodeStationReal(b(p), b(p + 1), b(p + 2));
}

const char* const kErrorTexts[] = {
    "passive report received OK", "connection not made",     "station transmission error",
    "PC-centre link error",       "active report received OK", "connection broken",
    "wrong request from the PC",  "control error at the station", "wrong password in the message",
};

std::string QqValue(const zkwire::QqItemDef* def, std::string_view v) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(v.data());
    if (b[0] == 0xBE && b[1] == 0xBE && b[2] == 0xBE && b[3] == 0xBE) return "invalid (BE BE BE BE)";
    const uint32_t u = zkwire::DecodeLong(b);
    const int type = def ? def->type : 0;
    switch (type) {
        case 4: return std::to_string(u);
        case 6: return RealText(zkwire::DecodeSingle(b));
        case 7: {
            std::string t = "\"";
            for (char c : v) t += Printable(c) ? c : '.';
            return t + "\"";
        }
        default: return std::to_string(static_cast<int32_t>(u)) + (type ? "" : Format(" (%s)", zkwire::HexText(v).c_str()));
    }
}

const char* const kTypeNames[] = {"", "BYTE", "WORD", "INTEGER", "CARDINAL", "LONGINT", "REAL", "STRING"};

}  // namespace

const char* SideName(Side side) { return side == Side::Driver ? "drv->line" : "line->drv"; }

LineDecoder::LineDecoder(zkwire::LineDef line) : line_(std::move(line)) {}

const zkwire::StationDef* LineDecoder::Station(int address) const {
    for (const auto& st : line_.stations)
        if (st.address == address) return &st;
    return nullptr;
}

std::string LineDecoder::StationText(int address) const {
    std::string out = "station " + std::to_string(address);
    const zkwire::StationDef* st = Station(address);
    if (st && !st->name.empty()) out += " \"" + zktool::FromCp1250(st->name) + "\"";
    else if (!line_.stations.empty() && !st) out += " (not in the parameter file)";
    return out;
}

DecodeEvent LineDecoder::Start(Side side, std::string_view raw, const char* kind) const {
    DecodeEvent e;
    const SideState& s = sides_[static_cast<int>(side)];
    e.time = s.time;
    e.stamp = s.stamp;
    e.side = side;
    e.kind = kind;
    e.bytes = std::string(raw);
    return e;
}

void LineDecoder::Feed(Side side, std::string_view bytes, double time, const std::string& stamp,
                       std::vector<DecodeEvent>& out) {
    SideState& s = sides_[static_cast<int>(side)];
    if (!s.buffer.empty() && time >= 0 && s.time >= 0 && time - s.time > Gap) Parse(side, true, out);
    if (s.buffer.empty() || time < 0) {  // an event's time is that of its first byte
        s.time = time;
        s.stamp = stamp;
    }
    s.buffer.append(bytes);
    Parse(side, false, out);
}

void LineDecoder::Flush(Side side, std::vector<DecodeEvent>& out) { Parse(side, true, out); }

void LineDecoder::FlushAll(std::vector<DecodeEvent>& out) {
    Flush(Side::Driver, out);
    Flush(Side::Line, out);
}

// The length of a frame at the start of `at` (prefix, frame, check byte, suffix), 0 when there
// is none; `needMore` when one may be there but has not come whole.
size_t LineDecoder::TryFrame(Side side, std::string_view at, bool final, bool& needMore, bool& checkRight) const {
    (void)side;
    needMore = false;
    checkRight = false;
    const std::string& prefix = line_.prefix;
    if (!prefix.empty()) {
        const size_t n = std::min(prefix.size(), at.size());
        if (at.compare(0, n, prefix.substr(0, n)) != 0) return 0;
        if (at.size() < prefix.size() + 3) {
            needMore = !final || at.size() > prefix.size();
            return 0;
        }
    } else {
        if (at.size() < 3) {
            needMore = !final && !at.empty() && !Printable(at[0]) && !LineEnd(at[0]);
            return 0;
        }
        if (kItemLetters.find(at[2]) == std::string_view::npos) return 0;
        if (Byte(at[1]) == 0) return 0;
    }
    const std::string_view f = at.substr(prefix.size());
    const size_t total = 2 + Byte(f[1]);
    if (f.size() < total) {
        needMore = true;  // at the end of the input: an incomplete frame
        return 0;
    }
    checkRight = zkwire::XorOf(f.substr(0, total)) == 0;
    size_t length = prefix.size() + total;
    const std::string& suffix = line_.suffix;
    if (!suffix.empty()) {
        const std::string_view rest = at.substr(length);
        const size_t n = std::min(suffix.size(), rest.size());
        if (n && rest.compare(0, n, suffix.substr(0, n)) == 0) {
            if (n < suffix.size() && !final) {
                needMore = true;
                return 0;
            }
            length += n;
        }
    }
    return length;
}

// The length of a modem text line at the start of `at`: line ends before it, printable
// characters, the line ends after it ("+++" needs none); 0 when there is none.
size_t LineDecoder::TryText(std::string_view at, bool final, bool& needMore) const {
    needMore = false;
    size_t p = 0;
    while (p < at.size() && LineEnd(at[p])) ++p;
    const size_t start = p;
    while (p < at.size() && Printable(at[p])) ++p;
    if (at.substr(start, 3) == "+++") return start + 3;
    if (p == at.size()) {
        if (!final) {
            needMore = true;
            return 0;
        }
        return p > start ? p : 0 + (start ? start : 0);
    }
    if (!LineEnd(at[p])) return start == p && start > 0 ? start : 0;
    if (p == start) return p;  // line ends only (a lone CR, a CR LF pair)
    // The line ends after the text: the line side ends its replies with CR LF, the driver its
    // commands with CR.
    while (p < at.size() && LineEnd(at[p])) {
        ++p;
        if (at[p - 1] == '\n') break;
    }
    return p;
}

// Whether a frame with a right check byte starts after the first byte and before `limit`:
// then the first byte is not the start of a frame but stray.
bool LineDecoder::GoodFrameWithin(Side side, std::string_view at, size_t limit) const {
    for (size_t q = 1; q < limit && q < at.size(); ++q) {
        bool more = false, right = false;
        if (TryFrame(side, at.substr(q), true, more, right) && right) return true;
    }
    return false;
}

void LineDecoder::Parse(Side side, bool final, std::vector<DecodeEvent>& out) {
    SideState& s = sides_[static_cast<int>(side)];
    std::string& buf = s.buffer;
    size_t pos = 0;
    while (pos < buf.size()) {
        const std::string_view at = std::string_view(buf).substr(pos);
        bool frameMore = false, checkRight = false, textMore = false;
        const size_t frame = TryFrame(side, at, final, frameMore, checkRight);
        const bool dataFirst = connected_ || !line_.prefix.empty();
        size_t text = 0;
        if (frame && checkRight && dataFirst) {
            EmitUnknown(side, out);
            EmitFrame(side, at.substr(0, frame), out);
            pos += frame;
            continue;
        }
        text = TryText(at, final, textMore);
        if (text) {
            EmitUnknown(side, out);
            EmitText(side, at.substr(0, text), out);
            pos += text;
            continue;
        }
        if (frame && !GoodFrameWithin(side, at, frame)) {
            EmitUnknown(side, out);
            EmitFrame(side, at.substr(0, frame), out);
            pos += frame;
            continue;
        }
        if ((frameMore || textMore) && !final) break;
        if (frameMore && !GoodFrameWithin(side, at, at.size())) {
            EmitUnknown(side, out);
            DecodeEvent e = Start(side, at, "incomplete");
            const std::string_view f = at.substr(std::min(at.size(), line_.prefix.size()));
            e.text = f.size() >= 2 ? Format("incomplete frame: %u of %u bytes came", U(f.size()), 2u + Byte(f[1]))
                                   : std::string("incomplete frame");
            out.push_back(std::move(e));
            pos = buf.size();
            break;
        }
        s.unknown += at[0];
        ++pos;
    }
    buf.erase(0, pos);
    if (final || buf.empty()) EmitUnknown(side, out);
    if (final) buf.clear();
}

void LineDecoder::EmitUnknown(Side side, std::vector<DecodeEvent>& out) {
    SideState& s = sides_[static_cast<int>(side)];
    if (s.unknown.empty()) return;
    DecodeEvent e = Start(side, s.unknown, "unknown");
    e.text = Format("%u %s to nothing", U(s.unknown.size()), s.unknown.size() == 1 ? "byte that belongs" : "bytes that belong");
    out.push_back(std::move(e));
    s.unknown.clear();
}

void LineDecoder::EmitText(Side side, std::string_view raw, std::vector<DecodeEvent>& out) {
    std::string body;
    for (char c : raw)
        if (!LineEnd(c)) body += c;
    DecodeEvent e = Start(side, raw, "");
    if (body.empty()) {
        e.kind = side == Side::Driver ? "command" : "reply";
        e.text = side == Side::Driver ? "line end alone (stops a dial or an answer in progress)" : "line ends";
    } else if (body == "+++") {
        e.kind = "escape";
        e.text = "escape to the modem's command mode (\"+++\" between pauses)";
        if (side == Side::Driver) connected_ = false;
    } else if (side == Side::Driver) {
        e.kind = "command";
        e.text = "modem command \"" + body + "\"";
        lastCommand_ = body;
        const std::string upper = [&] {
            std::string u = body;
            for (char& c : u)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            return u;
        }();
        const size_t at = upper.find("AT");
        const std::string cmd = at == std::string::npos ? "" : upper.substr(at + 2);
        if (cmd.rfind("D", 0) == 0) {
            std::string number = body.substr(at + 3);
            const char how = number.empty() ? '\0' : static_cast<char>(number[0] & ~0x20);
            if (how == 'P' || how == 'T') number.erase(0, 1);
            e.text += ": dial " + number + (how == 'P' ? " (pulse)" : how == 'T' ? " (tone)" : "");
        }
        else if (cmd.rfind("H", 0) == 0) e.text += ": hang up";
        else if (cmd == "A") e.text += ": answer the call";
        else if (cmd == "O" || cmd == "O0") e.text += ": back to data mode";
        else if (cmd == "Z") e.text += ": reset";
    } else if (!lastCommand_.empty() && body == lastCommand_) {
        e.kind = "echo";
        e.text = "echo of the command \"" + body + "\"";
    } else if (body.rfind("CONNECT", 0) == 0) {
        e.kind = "connect";
        e.text = "modem reply \"" + body + "\": the call is up, data mode";
        connected_ = true;
    } else if (body == "NO CARRIER") {
        e.kind = "nocarrier";
        e.text = "modem reply \"NO CARRIER\": no call (or the call ended)";
        connected_ = false;
    } else if (body == "RING" || body == "RINGING") {
        e.kind = "ring";
        e.text = body == "RING" ? "modem reply \"RING\": an incoming call rings" : "modem reply \"RINGING\": the far end rings";
    } else {
        e.kind = "reply";
        e.text = "modem reply \"" + body + "\"";
    }
    out.push_back(std::move(e));
}

void LineDecoder::EmitFrame(Side side, std::string_view raw, std::vector<DecodeEvent>& out) {
    DecodeEvent e = Start(side, raw, "frame");
    const std::string_view f = raw.substr(line_.prefix.size(), 2 + Byte(raw[line_.prefix.size() + 1]));
    const bool right = zkwire::XorOf(f) == 0;
    e.checkState = right ? 1 : 2;
    const uint8_t check = Byte(f.back());
    uint8_t due = 0;
    for (size_t i = 0; i + 1 < f.size(); ++i) due ^= Byte(f[i]);
    const std::string checkText = right ? Format("check %02X right", check)
                                        : Format("check %02X WRONG (should be %02X)", check, due);
    const std::string_view body = f.substr(2, f.size() - 3);  // items, without address, length, check
    const char letter = body.empty() ? '\0' : body[0];
    const bool routed = (letter == 'Y' || letter == 'y') && body.size() >= 4;
    std::string head;
    if (side == Side::Driver && letter == 'Y' && routed) {
        e.kind = "request";
        e.station = Byte(body[2]);
        std::string rest(body.substr(4));
        if (!line_.presuffix.empty() && rest.size() >= line_.presuffix.size() &&
            rest.compare(rest.size() - line_.presuffix.size(), std::string::npos, line_.presuffix) == 0)
            rest.resize(rest.size() - line_.presuffix.size());
        head = Format("request to %s via %u (from driver %u)", StationText(e.station).c_str(), Byte(f[0]), Byte(body[1]));
        WalkRequest(rest, e.station, e);
        requests_[e.station] = rest;
        lastRequest_ = std::string(f);
    } else if (side == Side::Driver && (letter == 'y' || std::string(f) == lastFromLine_)) {
        e.kind = "ack";
        e.station = routed ? Byte(f[0]) : -1;
        head = letter == 'y' ? Format("acknowledgement to %s", StationText(Byte(f[0])).c_str())
                             : std::string("acknowledgement (the station's frame sent back)");
        if (letter != 'y') e.station = -1;
        if (letter == 'y') WalkItems(body.substr(4), e.station, {}, e);
    } else if (side == Side::Line && letter == 'Y' && routed &&
               (std::string(f) == lastRequest_ ||
                (Byte(body[1]) == line_.driverAddress && Byte(body[3]) == line_.driverAddress &&
                 Byte(body[2]) != line_.driverAddress))) {
        // The routing item of a request (driver, station, driver), not of a report (station,
        // driver, station).
        e.kind = "echo";
        e.station = Byte(body[2]);
        head = "a request to " + StationText(e.station) + " carried back by the line" +
               (std::string(f) == lastRequest_ ? "" : " (not the last one the driver sent)");
        WalkRequest(body.substr(4), e.station, e);
    } else if (side == Side::Line) {
        e.station = routed ? Byte(body[3]) : Byte(f[0]);
        const std::string_view items = routed ? body.substr(4) : body;
        const bool report = letter == 'Y' || (!items.empty() && (items[0] == 'H' || items[0] == 'X')) ||
                            (!items.empty() && items[0] == 'E' && requests_.find(e.station) == requests_.end());
        e.kind = report ? "report" : "answer";
        head = Format("%s from %s to driver %u%s", report ? "report" : "answer", StationText(e.station).c_str(),
                      routed ? Byte(f[0]) : line_.driverAddress, routed ? "" : " (short layout)");
        const auto req = requests_.find(e.station);
        WalkItems(items, e.station, req == requests_.end() ? std::string_view() : std::string_view(req->second), e);
        if (right && !report) requests_.erase(e.station);
        lastFromLine_ = std::string(f);
    } else {
        head = Format("frame to %u", Byte(f[0]));
        WalkItems(body, -1, {}, e);
    }
    e.text = head + "; " + checkText;
    const size_t extra = raw.size() - line_.prefix.size() - f.size();
    if (extra) e.text += Format("; %u suffix byte%s", U(extra), extra == 1 ? "" : "s");
    out.push_back(std::move(e));
}

void LineDecoder::WalkRequest(std::string_view b, int station, DecodeEvent& e) const {
    auto at = [&](size_t p) -> unsigned { return p < b.size() ? Byte(b[p]) : 0u; };
    const zkwire::StationDef* st = Station(station);
    if (b.empty()) {
        e.items.push_back("empty body");
        return;
    }
    switch (b[0]) {
        case 'B': e.items.push_back("B binary inputs, groups " + (at(1) ? Groups(at(1), 8) : std::string("1-12 (mask 00)"))); break;
        case 'A': e.items.push_back("A analog inputs, groups " + Groups(at(1), 8)); break;
        case 'C':
            e.items.push_back(std::string(at(1) & 0x80 ? "C counters read and reset" : "C counters") + ", groups " +
                              Groups(at(1) & 0x7F, 6));
            break;
        case 'b': {
            std::string t = "b binary outputs, groups " + (at(1) ? Groups(at(1), 8) : std::string("1-12")) + ":";
            for (size_t p = 2; p < b.size(); ++p) t += Format(" %02X", at(p));
            e.items.push_back(t);
            break;
        }
        case 'N': {
            const unsigned address = at(1) | at(2) << 8;
            std::string t = Format("N memory read at %u (%04Xh), %u bytes", address, address, at(3));
            if (st && st->analogAddress == address) t += " (the analog-input area)";
            e.items.push_back(t);
            break;
        }
        case 'n': {
            std::string t = Format("n memory write at %u (%04Xh), code/size %u:", at(1) | at(2) << 8, at(1) | at(2) << 8, at(3));
            for (size_t p = 4; p < b.size(); ++p) t += Format(" %02X", at(p));
            if (at(3) == 3 && b.size() >= 7) t += " = " + RealText(Real3(b, 4));
            e.items.push_back(t);
            break;
        }
        case 'K': e.items.push_back("K read the eight constants"); break;
        case 'k': {
            std::string t = "k write the constants:";
            for (size_t p = 2; p + 3 <= b.size(); p += 3) t += " " + RealText(Real3(b, p));
            e.items.push_back(t);
            break;
        }
        case 'Q': {
            const char sub = b.size() > 1 ? b[1] : '\0';
            if (sub == 'q' || sub == 'Q') {
                const size_t step = sub == 'q' ? 3 : 7;
                e.items.push_back(std::string(sub == 'q' ? "Qq QQ read, " : "QQ QQ write, ") +
                                  std::to_string((b.size() - 2) / step) + " items");
                for (size_t p = 2; p + step <= b.size(); p += step) {
                    const zkwire::QqItemDef* def = nullptr;
                    if (st)
                        for (const auto& q : st->qqItems)
                            if (q.d == at(p) && q.b == at(p + 1) && q.a == at(p + 2)) def = &q;
                    std::string t = Format("  item %u/%u/%u", at(p), at(p + 1), at(p + 2));
                    if (def) t += Format(" (channel %ld %s)", def->channel, kTypeNames[def->type]);
                    if (sub == 'Q') t += " := " + QqValue(def, b.substr(p + 3, 4));
                    e.items.push_back(t);
                }
            } else if (sub == 'N') {
                const unsigned address = at(3) | at(4) << 8;
                e.items.push_back(Format("QN extended read, kind %u (%02Xh), at %06Xh, %u bytes", at(2), at(2),
                                         at(2) << 16 | address, at(5)));
            } else {
                e.items.push_back(Format("Q%c", sub));
            }
            break;
        }
        default: e.items.push_back(Format("letter %02X not known to the stations", at(0))); break;
    }
}

void LineDecoder::WalkItems(std::string_view f, int station, std::string_view request, DecodeEvent& e) const {
    auto at = [&](size_t p) -> unsigned { return p < f.size() ? Byte(f[p]) : 0u; };
    const zkwire::StationDef* st = Station(station);
    size_t o = 0;
    auto fits = [&](size_t length) {
        if (o + length <= f.size()) return true;
        e.items.push_back(Format("%c item needs %u bytes, the frame holds %u", f[o], U(length), U(f.size() - o)));
        o = f.size();
        return false;
    };
    while (o < f.size()) {
        const char letter = f[o];
        switch (letter) {
            case 'Y':
            case 'y':
                if (!fits(4)) break;
                e.items.push_back(Format("%c routing %u %u %u", letter, at(o + 1), at(o + 2), at(o + 3)));
                o += 4;
                break;
            case 'A': {
                const unsigned m = at(o + 1);
                if (!fits(2 + 16 * BitCount(m))) break;
                std::string t = "A analog inputs:";
                int k = 0;
                for (int g = 0; g < 8; ++g) {
                    if (!(m >> g & 1)) continue;
                    for (int i = 0; i < 8; ++i) {
                        const size_t p = o + 2 + 16 * k + 2 * i;
                        const unsigned raw = at(p) << 8 | at(p + 1);
                        t += Format(" %d=%u%s", 8 * g + i + 1, raw & 0x7FFF, raw & 0x8000 ? "/4095" : "/255");
                    }
                    ++k;
                }
                e.items.push_back(t);
                o += 2 + 16 * BitCount(m);
                break;
            }
            case 'B':
            case 'b': {
                const unsigned m = at(o + 1);
                const size_t length = m ? 2 + BitCount(m) : 14;
                if (!fits(length)) break;
                std::string on;
                int k = 1;
                for (int g = 0; g < (m ? 8 : 12); ++g) {
                    if (m && !(m >> g & 1)) continue;
                    const unsigned bits = at(o + 1 + k++);
                    for (int s = 0; s < 8; ++s)
                        if (bits >> s & 1) on += " " + std::to_string(8 * g + s + 1);
                }
                e.items.push_back(std::string(letter == 'B' ? "B binary inputs" : "b binary outputs") + ", groups " +
                                  (m ? Groups(m, 8) : std::string("1-12")) + ", on:" + (on.empty() ? " none" : on));
                o += length;
                break;
            }
            case 'C': {
                const unsigned m = at(o + 1);
                if (m & 0x80) {
                    if (!fits(2)) break;
                    e.items.push_back("C counters reset, groups " + Groups(m & 0x7F, 6));
                    o += 2;
                    break;
                }
                const int groups = BitCount(m & 0x3F);
                if (!fits(2 + 16 * groups)) break;
                std::string t = "C counters:";
                int k = 0;
                for (int g = 0; g < 6; ++g) {
                    if (!(m >> g & 1)) continue;
                    for (int i = 0; i < 8; ++i) {
                        const size_t p = o + 2 + 16 * k + 2 * i;
                        t += Format(" %d=%u", 8 * g + i + 1, at(p) << 8 | at(p + 1));
                    }
                    ++k;
                }
                e.items.push_back(t);
                o += 2 + 16 * groups;
                break;
            }
            case 'E': {
                if (!fits(2)) break;
                const unsigned code = at(o + 1);
                e.items.push_back(Format("E error report %u%s%s", code, code <= 8 ? ": " : "", code <= 8 ? kErrorTexts[code] : ""));
                o += 2;
                break;
            }
            case 'H': e.items.push_back("H active report (the driver acknowledges it)"); ++o; break;
            case 'X': e.items.push_back("X control error (the driver acknowledges it)"); ++o; break;
            case 'K':
            case 'k': {
                const unsigned m = at(o + 1);
                if (!fits(2 + 3 * BitCount(m))) break;
                std::string t = letter == 'K' ? "K constants:" : "k constants written:";
                int k = 0;
                for (int g = 0; g < 8; ++g)
                    if (m >> g & 1) {
                        const size_t p = o + 2 + 3 * k++;
                        t += Format(" %d=", g + 1) + RealText(Real3(f, p));
                    }
                e.items.push_back(t);
                o += 2 + 3 * BitCount(m);
                break;
            }
            case 'L':
            case 'R':
                if (!fits(2)) break;
                e.items.push_back(Format("%c %02X", letter, at(o + 1)));
                o += 2;
                break;
            case 'N':
            case 'n': {
                if (!fits(4)) break;
                const unsigned address = at(o + 1) | at(o + 2) << 8, c = at(o + 3);
                if (!fits(4 + c)) break;
                const std::string_view data = f.substr(o + 4, c);
                std::string t = Format("%c memory %s at %u (%04Xh), %u bytes", letter, letter == 'N' ? "read" : "written",
                                       address, address, c);
                if (letter == 'N' && c && c % 3 == 0) {
                    const bool analog = st && st->analogAddress == address;
                    t += analog ? ", analog inputs:" : ", as station reals:";
                    for (size_t p = 0; p + 3 <= data.size(); p += 3)
                        t += Format(" %u=", U(p / 3 + 1)) +
                             RealText(Real3(data, p));
                } else if (c) {
                    t += ": " + zkwire::HexText(data);
                }
                e.items.push_back(t);
                o += 4 + c;
                break;
            }
            case 'Q': {
                const char sub = o + 1 < f.size() ? f[o + 1] : '\0';
                if (sub == '!') {
                    if (!fits(3)) break;
                    e.items.push_back(Format("Q! communication %s", at(o + 2) == '1' ? "start" : "stop"));
                    o += 3;
                } else if (sub == 'H') {
                    const size_t length = at(o + 2) == '1' ? 8 : 3;
                    if (!fits(length)) break;
                    e.items.push_back("QH password");
                    o += length;
                } else if (sub == 'N') {
                    if (!fits(6)) break;
                    const unsigned c = at(o + 5);
                    if (!fits(c + 7)) break;
                    e.items.push_back(Format("QN extended data, kind %u (%02Xh), at %06Xh, %u bytes, status %02X", at(o + 2),
                                             at(o + 2), at(o + 2) << 16 | at(o + 3) | at(o + 4) << 8, c, at(o + 6 + c)));
                    o += c + 7;
                } else if (sub == 'Q' || sub == 'X') {
                    e.items.push_back(Format("Q%c QQ write confirmed, %u items", sub, U((f.size() - o - 2) / 7)));
                    for (size_t p = o + 2; p + 7 <= f.size(); p += 7)
                        e.items.push_back(Format("  item %u/%u/%u = %s", at(p), at(p + 1), at(p + 2),
                                                 zkwire::HexText(f.substr(p + 3, 4)).c_str()));
                    o = f.size();
                } else if (sub == 'q' || sub == 'x') {
                    const size_t values = (f.size() - o - 2) / 4;
                    const bool asked = request.size() >= 2 && request[0] == 'Q' && request[1] == 'q';
                    const size_t items = asked ? (request.size() - 2) / 3 : 0;
                    if (!asked) {
                        e.items.push_back(Format("Q%c QQ values without a QQ read asked (a TL2 call code: %u)", sub,
                                                 values ? zkwire::DecodeLong(reinterpret_cast<const uint8_t*>(f.data() + o + 2)) : 0u));
                    } else if (values != items) {
                        e.items.push_back(Format("Q%c QQ read answer: %u values for %u items asked (out of step)", sub, U(values), U(items)));
                    } else {
                        e.items.push_back(Format("Q%c QQ read answer, %u items", sub, U(values)));
                    }
                    for (size_t i = 0; i < values; ++i) {
                        const std::string_view v = f.substr(o + 2 + 4 * i, 4);
                        const zkwire::QqItemDef* def = nullptr;
                        std::string t = "  ";
                        if (i < items) {
                            const size_t p = 2 + 3 * i;
                            const unsigned d = Byte(request[p]), bb = Byte(request[p + 1]), a = Byte(request[p + 2]);
                            if (st)
                                for (const auto& q : st->qqItems)
                                    if (q.d == d && q.b == bb && (q.a == a || (q.type == 7 && q.a <= a && a <= q.a + 7u))) {
                                        def = &q;
                                        break;
                                    }
                            t += Format("item %u/%u/%u", d, bb, a);
                            if (def) t += Format(" (channel %ld %s)", def->channel, kTypeNames[def->type]);
                        } else {
                            t += Format("value %u", U(i + 1));
                        }
                        e.items.push_back(t + " = " + QqValue(def, v));
                    }
                    o = f.size();
                } else {
                    e.items.push_back(Format("Q%c not known", sub));
                    o = f.size();
                }
                break;
            }
            default:
                e.items.push_back(Format("%u bytes not understood (letter %02X): %s", U(f.size() - o), Byte(letter),
                                         zkwire::HexText(f.substr(o)).c_str()));
                o = f.size();
                break;
        }
    }
}

std::string FormatEvent(const DecodeEvent& e, bool json) {
    if (json) {
        JsonWriter j;
        if (e.time >= 0) j.Field("t", e.time);
        if (!e.stamp.empty()) j.Field("stamp", e.stamp);
        if (e.kind != "note") j.Field("dir", SideName(e.side));
        j.Field("kind", e.kind);
        if (!e.bytes.empty()) j.Field("hex", zkwire::HexText(e.bytes));
        if (e.station >= 0) j.Field("station", e.station);
        if (e.checkState) j.Field("check", e.checkState == 1 ? "right" : "wrong");
        j.Field("text", e.text);
        if (!e.items.empty()) {
            std::string items = "[";
            for (size_t i = 0; i < e.items.size(); ++i) items += (i ? ",\"" : "\"") + JsonEscape(e.items[i]) + "\"";
            j.Raw("items", items + "]");
        }
        return j.Str() + "\n";
    }
    std::string out;
    if (!e.stamp.empty()) out += e.stamp + " ";
    if (e.time >= 0) out += Format("+%.6f ", e.time);
    if (e.kind == "note") return out + "# " + e.text + "\n";
    out += Format("%s %-10s %s\n", SideName(e.side), e.kind.c_str(), e.text.c_str());
    for (const std::string& item : e.items) out += "    " + item + "\n";
    if (e.kind != "note" && e.kind != "lines" && !e.bytes.empty()) out += "    [" + zkwire::HexText(e.bytes) + "]\n";
    return out;
}

}  // namespace zkhost
