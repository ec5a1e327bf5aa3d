// The sources of `zkhost decode`, read line by line: the zksim trace and the tap's capture
// ("DATE TIME +SECONDS DIRECTION HEX  |TEXT|", notes after "#", the modem lines after
// "lines"), and the driver's log ("TAG : DETAIL" lines; the frames from the "Transmit
// Message" and "Decode Received Message" hex dumps, the modem dialogue from the hex lines of
// "trans" and "rec"). Lines of other kinds are passed over, so the sources may be mixed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zkhost/decode.h"

namespace zkhost {

class SourceReader {
public:
    using Sink = std::function<void(const DecodeEvent&)>;
    SourceReader(LineDecoder& decoder, const zkwire::LineDef& line, Sink sink)
        : decoder_(decoder), prefix_(line.prefix), suffix_(line.suffix), sink_(std::move(sink)) {}
    void Line(const std::string& line);
    void Finish();  // the end of the source: what waits is explained

private:
    enum class Dump { None, Transmit, Received };
    void EndDump(std::vector<DecodeEvent>& events);
    void Emit(std::vector<DecodeEvent>& events);
    void ReportUnchecked(std::vector<DecodeEvent>& events);
    LineDecoder& decoder_;
    std::string prefix_, suffix_;
    Sink sink_;
    Dump dump_ = Dump::None;
    std::string dumpBytes_, dumpStamp_;
    std::string uncheckedStamp_;  // the time of a frame body read whose check is not known to be right
};

// `zkhost decode ...` (argv[0] is "decode").
int RunDecode(int argc, char** argv);

}  // namespace zkhost
