// The decoder of the line's traffic: the modem dialogue, the request frames, the stations'
// answers and reports, the acknowledgements and the bytes that belong to nothing, explained one
// event at a time. It keeps its own reading of the frames (tools/wire), apart from the driver's,
// so that it shows what really went over the line, the driver's mistakes included.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "wire/parfile.h"

namespace zkhost {

// Which end sent the bytes: the driver (towards the modem and the stations) or the line (the
// modem's replies, the stations' answers).
enum class Side { Driver, Line };

const char* SideName(Side side);  // "drv->line", "line->drv"

struct DecodeEvent {
    double time = -1;          // seconds since the start of the source; below 0: not known
    std::string stamp;         // the source's wall-clock time, as written there (may be empty)
    Side side = Side::Driver;
    // command, echo, reply, ring, connect, nocarrier, escape, request, answer, report, ack,
    // frame, incomplete, unknown, lines, note
    std::string kind;
    std::string bytes;         // the bytes the event explains (raw)
    std::string text;          // one line of explanation (UTF-8)
    std::vector<std::string> items;  // one line per item of a frame
    int station = -1;          // the station the frame concerns; -1: none
    int checkState = 0;        // 0: no check byte, 1: right, 2: wrong
};

class LineDecoder {
public:
    explicit LineDecoder(zkwire::LineDef line = {});

    // Takes one chunk of bytes in arrival order. Whole events go to `out`; a frame or a line
    // that is not complete waits for the next chunk of the same side.
    void Feed(Side side, std::string_view bytes, double time, const std::string& stamp, std::vector<DecodeEvent>& out);
    // What waits of that side is explained as it stands (at the end of the input, or after a
    // silence that no frame or line spans).
    void Flush(Side side, std::vector<DecodeEvent>& out);
    void FlushAll(std::vector<DecodeEvent>& out);
    // The modem is taken to be in data mode from the start (bytes of a frame typed in, a
    // capture that begins inside a call).
    void AssumeCall() { connected_ = true; }
    // Seconds of silence after which a side's waiting bytes are flushed before a new chunk
    // (when the chunks carry times).
    double Gap = 1.0;

private:
    struct SideState {
        std::string buffer;
        double time = -1;
        std::string stamp;
        std::string unknown;   // bytes that belong to nothing, collected until something else comes
    };
    void Parse(Side side, bool final, std::vector<DecodeEvent>& out);
    size_t TryFrame(Side side, std::string_view at, bool final, bool& needMore, bool& checkRight) const;
    bool GoodFrameWithin(Side side, std::string_view at, size_t limit) const;
    size_t TryText(std::string_view at, bool final, bool& needMore) const;
    void EmitFrame(Side side, std::string_view raw, std::vector<DecodeEvent>& out);
    void EmitText(Side side, std::string_view raw, std::vector<DecodeEvent>& out);
    void EmitUnknown(Side side, std::vector<DecodeEvent>& out);
    DecodeEvent Start(Side side, std::string_view raw, const char* kind) const;
    std::string StationText(int address) const;
    const zkwire::StationDef* Station(int address) const;
    void WalkItems(std::string_view items, int station, std::string_view request, DecodeEvent& e) const;
    void WalkRequest(std::string_view body, int station, DecodeEvent& e) const;

    zkwire::LineDef line_;
    SideState sides_[2];
    bool connected_ = false;             // the modem is in data mode (after CONNECT)
    std::string lastCommand_;            // the last modem command the driver sent, for the echo
    std::string lastRequest_;            // the last request frame (without prefix and suffix)
    std::string lastFromLine_;           // the last frame that came from the line
    std::map<int, std::string> requests_;  // the last request body per station, for its answer
};

// One event as text (one or more lines, each ending in a newline) or as one JSON line.
std::string FormatEvent(const DecodeEvent& e, bool json);

}  // namespace zkhost
