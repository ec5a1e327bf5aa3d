// The sources `zkhost decode` reads: the zksim trace, the tap's capture (the same line form),
// the driver's log with its hex dumps, and hex typed on the command line.
#include "zkhost/decode_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "wire/codec.h"

namespace zkhost {
namespace {

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool IsHexDetail(std::string_view detail, std::string& bytes) {
    // The driver's hex texts: two digits and a blank per byte.
    if (detail.size() < 3 || detail.size() % 3 != 0) return false;
    for (size_t i = 0; i < detail.size(); i += 3)
        if (detail[i + 2] != ' ') return false;
    return zkwire::ParseHex(detail, bytes);
}

// "11.12.2026 18:00:00 TAG : DETAIL" (the time is left out at midnight).
bool SplitLogLine(const std::string& line, std::string& stamp, std::string& tag, std::string& detail) {
    const size_t sep = line.find(" : ");
    if (sep == std::string::npos) return false;
    const size_t dateEnd = line.find(' ');
    if (dateEnd == std::string::npos || dateEnd > sep) return false;
    const std::string date = line.substr(0, dateEnd);
    if (date.find('.') == std::string::npos || date.find_first_not_of("0123456789./-") != std::string::npos) return false;
    size_t tagStart = dateEnd + 1;
    const size_t timeEnd = line.find(' ', tagStart);
    if (timeEnd != std::string::npos && timeEnd <= sep) {
        const std::string time = line.substr(tagStart, timeEnd - tagStart);
        if (time.find(':') != std::string::npos && time.find_first_not_of("0123456789:.") == std::string::npos)
            tagStart = timeEnd + 1;
    }
    stamp = line.substr(0, tagStart ? tagStart - 1 : 0);
    tag = tagStart <= sep ? line.substr(tagStart, sep - tagStart) : std::string();
    detail = line.substr(sep + 3);
    while (!detail.empty() && (detail.back() == '\r' || detail.back() == '\n')) detail.pop_back();
    return true;
}

}  // namespace

void SourceReader::Emit(std::vector<DecodeEvent>& events) {
    for (const DecodeEvent& e : events) sink_(e);
    events.clear();
}

void SourceReader::EndDump(std::vector<DecodeEvent>& events) {
    if (dump_ == Dump::None) return;
    if (!dumpBytes_.empty()) {
        const Side side = dump_ == Dump::Transmit ? Side::Driver : Side::Line;
        std::string bytes = dumpBytes_;
        // The received dump starts at the frame's address byte: the prefix was taken off.
        if (side == Side::Line) bytes = prefix_ + bytes + suffix_;
        decoder_.Feed(side, bytes, -1, dumpStamp_, events);
        decoder_.Flush(side, events);
    }
    dump_ = Dump::None;
    dumpBytes_.clear();
}

void SourceReader::Line(const std::string& raw) {
    std::vector<DecodeEvent> events;
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const std::vector<std::string> w = Words(line);
    // The trace and the capture: DATE TIME +SECONDS DIRECTION HEX  |TEXT|, or DATE TIME +SECONDS # NOTE.
    if (w.size() >= 4 && w[2].size() > 1 && w[2][0] == '+') {
        const double t = std::strtod(w[2].c_str() + 1, nullptr);
        const std::string stamp = w[0] + " " + w[1];
        const std::string& dir = w[3];
        if (dir == "drv->sim" || dir == "drv->line" || dir == "sim->drv" || dir == "line->drv") {
            EndDump(events);
            const Side side = dir.rfind("drv->", 0) == 0 ? Side::Driver : Side::Line;
            const size_t start = line.find(dir) + dir.size();
            size_t end = line.find("  |", start);
            std::string bytes;
            if (zkwire::ParseHex(line.substr(start, end == std::string::npos ? std::string::npos : end - start), bytes)) {
                decoder_.Feed(side, bytes, t, stamp, events);
                Emit(events);
                return;
            }
        } else if (dir == "#" || dir == "lines") {
            EndDump(events);
            DecodeEvent e;
            e.time = t;
            e.stamp = stamp;
            e.side = Side::Line;
            e.kind = dir == "#" ? "note" : "lines";
            e.text = line.substr(line.find(dir) + dir.size() + 1);
            events.push_back(e);
            Emit(events);
            return;
        }
    }
    std::string stamp, tag, detail;
    if (!SplitLogLine(line, stamp, tag, detail)) {
        Emit(events);
        return;
    }
    if (tag == "ReceiveDATA") {
        // The driver read a frame's body; "XOR OK" follows when its check byte was right.
        if (detail == "XOR OK") uncheckedStamp_.clear();
        else ReportUnchecked(events);
        if (detail == "Message") uncheckedStamp_ = stamp;
    } else if (tag == "Transmit Message" || tag == "Decode Received Message") {
        ReportUnchecked(events);
    }
    std::string bytes;
    if (tag == "Hex Dump" && dump_ != Dump::None && zkwire::ParseHex(detail, bytes)) {
        dumpBytes_ += bytes;
    } else {
        EndDump(events);
        if (tag == "Transmit Message" || tag == "Decode Received Message") {
            dump_ = tag == "Transmit Message" ? Dump::Transmit : Dump::Received;
            dumpStamp_ = stamp;
        } else if ((tag == "trans" || tag == "rec") && IsHexDetail(detail, bytes)) {
            const Side side = tag == "trans" ? Side::Driver : Side::Line;
            decoder_.Feed(side, bytes, -1, stamp, events);
            decoder_.Flush(side, events);
        }
    }
    Emit(events);
}

void SourceReader::ReportUnchecked(std::vector<DecodeEvent>& events) {
    if (uncheckedStamp_.empty()) return;
    DecodeEvent e;
    e.stamp = uncheckedStamp_;
    e.side = Side::Line;
    e.kind = "frame";
    e.checkState = 2;
    e.text = "the driver received a frame whose check byte was WRONG (the log keeps none of its bytes)";
    events.push_back(e);
    uncheckedStamp_.clear();
}

void SourceReader::Finish() {
    std::vector<DecodeEvent> events;
    ReportUnchecked(events);
    EndDump(events);
    decoder_.FlushAll(events);
    Emit(events);
}

}  // namespace zkhost

namespace zkhost {

int RunDecode(int argc, char** argv) {
    const char* usage =
        "usage: zkhost decode [--par FILE] [--json] [FILE...]\n"
        "       zkhost decode [--par FILE] [--json] [--from driver|line] --hex HEX...\n"
        "  Explains the traffic of the line: the modem dialogue, request frames, answers (each item\n"
        "  with its values, the check byte right or wrong), acknowledgements and stray bytes.\n"
        "  FILE: a zksim --trace, a zkhost tap --capture or the driver's log ($DIAGS); '-' or none:\n"
        "  standard input. --hex: bytes typed in (whose they are is guessed unless --from says).\n"
        "  --par names the stations and the QQ items and gives PREFIX, SUFFIX and PRESUFFIX.\n";
    bool json = false, hex = false;
    std::string par, from;
    std::vector<std::string> files;
    std::string hexText;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") json = true;
        else if (arg == "--par" && i + 1 < argc) par = argv[++i];
        else if (arg == "--from" && i + 1 < argc) from = argv[++i];
        else if (arg == "--hex") hex = true;
        else if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (hex) hexText += arg + " ";
        else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "zkhost decode: unknown option '%s'\n%s", arg.c_str(), usage);
            return 2;
        } else files.push_back(arg);
    }
    if (!from.empty() && from != "driver" && from != "line") {
        std::fprintf(stderr, "zkhost decode: --from takes driver or line, not '%s'\n", from.c_str());
        return 2;
    }
    zkwire::LineDef line;
    if (!par.empty()) {
        std::string error;
        if (!zkwire::ScanParameterFile(par, line, error)) {
            std::fprintf(stderr, "zkhost decode: %s\n", error.c_str());
            return 2;
        }
    }
    LineDecoder decoder(line);
    int wrongChecks = 0;
    auto sink = [&](const DecodeEvent& e) {
        if (e.checkState == 2) ++wrongChecks;
        std::fputs(FormatEvent(e, json).c_str(), stdout);
    };
    if (hex) {
        std::string bytes;
        if (!zkwire::ParseHex(hexText, bytes) || bytes.empty()) {
            std::fprintf(stderr, "zkhost decode: --hex takes bytes as hex (\"05 07 59\" or 050759), not '%s'\n",
                         hexText.c_str());
            return 2;
        }
        Side side = from == "line" ? Side::Line : Side::Driver;
        if (from.empty()) {
            // A request carries "Y" and the driver's address twice in its routing item.
            const std::string f = bytes.substr(std::min(bytes.size(), line.prefix.size()));
            const bool request = f.size() >= 6 && f[2] == 'Y' && f[3] == f[5];
            side = request ? Side::Driver : Side::Line;
        }
        decoder.AssumeCall();
        std::vector<DecodeEvent> events;
        decoder.Feed(side, bytes, -1, "", events);
        decoder.FlushAll(events);
        for (const DecodeEvent& e : events) sink(e);
        return wrongChecks ? 1 : 0;
    }
    if (files.empty()) files.push_back("-");
    SourceReader reader(decoder, line, sink);
    for (const std::string& file : files) {
        std::ifstream in;
        if (file != "-") {
            in.open(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "zkhost decode: cannot read %s: %s\n", file.c_str(), std::strerror(errno));
                return 2;
            }
        }
        std::istream& source = file == "-" ? std::cin : in;
        for (std::string text; std::getline(source, text);) {
            reader.Line(text);
            std::fflush(stdout);
        }
    }
    reader.Finish();
    return wrongChecks ? 1 : 0;
}

}  // namespace zkhost
