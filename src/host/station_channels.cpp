// The stations' implicit channels. See docs/channels.md.
#include "host/station_channels.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "zkdrv.h"

#include "base/format.h"
#include "base/texts.h"
#include "config/station.h"
#include "diag/log.h"
#include "host/channel_table.h"
#include "host/channels.h"
#include "host/host_value.h"
#include "protocol/encodings.h"
#include "protocol/queues.h"
#include "worker/line_commands.h"
#include "worker/pass.h"

namespace zk {

namespace {

void GetMemoryElement(const MemoryBlock& block, int i, ZkHostValue& v) {
    if (i < 1 || static_cast<std::size_t>(i) > block.Types.size()) return;
    const auto& cell = block.Cells[static_cast<std::size_t>(i - 1)];
    std::uint8_t bytes[4] = {};
    for (std::size_t k = 0; k < cell.size() && k < 4; ++k) bytes[k] = cell.byte(k);
    struct Delivery {
        HostType type;
        std::size_t size;
    };
    static constexpr Delivery kByElement[] = {{HostU8, 1}, {HostU16, 2}, {HostI16, 2}, {HostU32, 4}, {HostI32, 4}};
    const std::uint8_t etype = block.Types.byte(static_cast<std::size_t>(i - 1));
    if (etype >= QqByte && etype <= QqLongint) {
        const Delivery d = kByElement[etype - 1];
        if (Is(v, d.type)) std::memcpy(v.value, bytes, d.size);
    } else if (etype == QqReal && Is(v, HostDouble)) {
        Put(v, StationRealToFloat(std::string_view(reinterpret_cast<const char*>(bytes), 3)));
    }
}

// True when a dial for station `s` would go out inside a live call or beside another dial:
// the station, or a station with the same telephone number, is connected or has its dial
// queued or under way.
bool ConnectedOrDialling(const DriverContext& ctx, const StationRecord& s, int station) {
    const auto busy = [&](int n) { return LinkOf(ctx.Session, n).OnLine || LinkOf(ctx.Session, n).DialRequested; };
    if (busy(station)) return true;
    if (s.PhoneNumber.empty()) return false;
    for (int n = 1; n <= ctx.StationCount && n <= kMaxStations; ++n) {
        const StationRecord* other = ctx.Stations[static_cast<std::size_t>(n)].get();
        if (other && other->PhoneNumber == s.PhoneNumber && busy(n)) return true;
    }
    return false;
}


// The station commands that queue one request, show a label and wake the worker: a true
// written to the channel of `kind` queues `request` (word 1) on the read or write queue and
// shows the station's name with `label`, cut to `cut` characters.
struct StationCommand {
    ChannelKind kind;
    bool write;           // the write queue, else the read queue
    bool needsOnLine;     // only while the station is connected
    bool needsBlock;      // the memory block of the channel is the request's key
    RequestKind request;
    std::string_view label;
    std::size_t cut;
};

constexpr StationCommand kStationCommands[] = {
    {KindOutReadBi, false, false, false, ReqBinaryInputs, text::kLabelBi, 85},
    {KindOutWriteKo, true, true, false, ReqConstantsWrite, text::kLabelKo, 85},
    {KindOutReadAiMorvel, false, true, false, ReqAnalogMorvel, text::kLabelAiKolmet, 92},
    {KindOutReadAi, false, true, false, ReqAnalogArea, text::kLabelAiTervak, 92},
    {KindOutReadCt, false, true, false, ReqCounters, text::kLabelCt, 85},
    {KindOutWriteBo, true, true, false, ReqBinaryOutputs, text::kLabelBo, 85},
    {KindMemoryBlockRead, false, false, true, ReqBlockRead, text::kLabelMemoryBlock, 106},
};

const StationCommand* FindStationCommand(int kind) {
    for (const StationCommand& c : kStationCommands)
        if (c.kind == kind) return &c;
    return nullptr;
}

// ---- Reading: one function per row of host/channel_table.h --------------------------------
// The range test keeps the index within the group's count; the checks below keep it within the
// image.

void Flag(ZkHostValue& v, bool b) {
    if (Is(v, HostBoolean)) Put<std::uint8_t>(v, b ? 1 : 0);
}
void Real(ZkHostValue& v, double d) {
    if (Is(v, HostDouble)) Put(v, d);
}

using ReadFunction = void (*)(StationRecord& s, const StationLink& link, const StationChannel& hit, ZkHostValue& v);

void ReadBinaryIn(StationRecord& s, const StationLink&, const StationChannel& hit, ZkHostValue& v) {
    const auto i = static_cast<std::size_t>(hit.Index);
    if (i < s.BinaryIn.size()) Flag(v, s.BinaryIn[i] != s.InvertIn[i]);
}
void ReadBinaryOut(StationRecord& s, const StationLink&, const StationChannel& hit, ZkHostValue& v) {
    const auto i = static_cast<std::size_t>(hit.Index);
    if (i < s.BinaryOut.size()) Flag(v, s.BinaryOut[i]);
}
void ReadAnalog(StationRecord& s, const StationLink&, const StationChannel& hit, ZkHostValue& v) {
    const auto i = static_cast<std::size_t>(hit.Index);
    if (i < s.Analog.size()) Real(v, s.Analog[i]);
}
void ReadCounter(StationRecord& s, const StationLink&, const StationChannel& hit, ZkHostValue& v) {
    const auto i = static_cast<std::size_t>(hit.Index);
    if (i < s.Counters.size()) Real(v, s.Counters[i].Value);
}
void ReadMemoryIn(StationRecord& s, const StationLink&, const StationChannel& hit, ZkHostValue& v) {
    const auto i = static_cast<std::size_t>(hit.Index);
    if (i < s.MemoryIn.size()) Real(v, s.MemoryIn[i].Value);
}
void ReadMemoryOut(StationRecord& s, const StationLink&, const StationChannel& hit, ZkHostValue& v) {
    const auto i = static_cast<std::size_t>(hit.Index);
    if (i < s.MemoryOut.size()) Real(v, s.MemoryOut[i].Value);
}
void ReadTimeouts(StationRecord& s, const StationLink&, const StationChannel&, ZkHostValue& v) { Real(v, s.TimeoutCount); }
void ReadRequests(StationRecord& s, const StationLink&, const StationChannel&, ZkHostValue& v) { Real(v, s.RequestCount); }
void ReadErrorReports(StationRecord& s, const StationLink&, const StationChannel&, ZkHostValue& v) { Real(v, s.ErrorReportCount); }
void ReadElapsed(StationRecord&, const StationLink& link, const StationChannel&, ZkHostValue& v) { Real(v, link.ElapsedTime); }
void ReadSleepLeft(StationRecord&, const StationLink& link, const StationChannel&, ZkHostValue& v) { Real(v, link.SleepLeft); }
void ReadErrorCount(StationRecord&, const StationLink& link, const StationChannel&, ZkHostValue& v) { Real(v, link.ErrorCount); }
void ReadDisplayLine(StationRecord& s, const StationLink&, const StationChannel& hit, ZkHostValue& v) {
    const auto i = static_cast<std::size_t>(hit.Index);
    if (Is(v, HostText) && i >= 1 && i <= s.DisplayLines.size())
        if (char* p = TextBuffer(v)) {
            const auto& line = s.DisplayLines[i - 1];
            const std::size_t n = strnlen(line.data(), line.size() - 1);
            std::memcpy(p, line.data(), n);
            p[n] = '\0';
        }
}
void ReadAwaitingAnswer(StationRecord&, const StationLink& link, const StationChannel&, ZkHostValue& v) { Flag(v, link.AwaitingAnswer); }
void ReadUnreachable(StationRecord&, const StationLink& link, const StationChannel&, ZkHostValue& v) { Flag(v, link.Unreachable); }
void ReadDialRequested(StationRecord&, const StationLink& link, const StationChannel&, ZkHostValue& v) { Flag(v, link.DialRequested); }
void ReadOnLine(StationRecord&, const StationLink& link, const StationChannel&, ZkHostValue& v) { Flag(v, link.OnLine); }
void ReadStatusFlag(StationRecord& s, const StationLink&, const StationChannel& hit, ZkHostValue& v) {
    Flag(v, *StatusFlagOfKind(s, hit.Kind));
}
void ReadMemoryElement(StationRecord&, const StationLink&, const StationChannel& hit, ZkHostValue& v) {
    if (hit.Block) GetMemoryElement(*hit.Block, hit.Index, v);
}
void ReadName(StationRecord& s, const StationLink&, const StationChannel&, ZkHostValue& v) {
    if (Is(v, HostText))
        if (char* p = TextBuffer(v)) {
            std::memcpy(p, s.Name.data, s.Name.size());
            p[s.Name.size()] = '\0';
        }
}
void ReadCallCode(StationRecord& s, const StationLink&, const StationChannel&, ZkHostValue& v) {
    if (Is(v, HostU32)) Put(v, s.CallCode);
}

// ---- Writing: one function per row of host/channel_table.h --------------------------------

// One OutputRequest to a station channel, as the write functions see it.
struct StationWrite {
    DriverRecord& rec;
    DriverContext& ctx;
    StationRecord& s;
    const StationLink& link;
    const StationChannel& hit;
    std::uint32_t type;
    HostBits b;
    PortActions& port;

    std::uint8_t Station() const { return static_cast<std::uint8_t>(hit.Station); }
    // The index within the kind (the point, the display line, the element), and as a size.
    std::pair<int, std::size_t> Point() const { return {hit.Index, static_cast<std::size_t>(hit.Index)}; }
    bool FlagType() const { return type == HostBoolean; }
    bool RealType() const { return type == HostDouble; }
    void QueueWrite(std::int32_t kind, std::uint16_t word) const {
        QueueRequest(ctx.Session, QueueKind::Write, Station(), kind, word, {}, nullptr);
    }
    void QueueRead(std::int32_t kind, std::uint16_t word) const {
        QueueRequest(ctx.Session, QueueKind::Read, Station(), kind, word, {}, nullptr);
    }
    void Show(std::string_view label, std::size_t cut, std::string_view rest = {}) const {
        zk::Show(rec, NameLine(s.Name.view(), label, cut, rest));
    }
};

// Each returns the station to dial (a true written to its connect channel), else 0.
using WriteFunction = int (*)(const StationWrite& w);

int WriteNothing(const StationWrite&) { return 0; }

int WriteCommand(const StationWrite& w) {
    const StationCommand* c = FindStationCommand(w.hit.Kind);
    if (!c || !w.FlagType() || (c->needsOnLine && !w.link.OnLine) || (c->needsBlock && !w.hit.Block)) return 0;
    QueueRequest(w.ctx.Session, c->write ? QueueKind::Write : QueueKind::Read, w.Station(), c->request, 1, {},
                  c->needsBlock ? w.hit.Block : nullptr);
    w.Show(c->label, c->cut);
    Resume(w.rec);
    return 0;
}

int WriteBinaryOut(const StationWrite& w) {
    StationRecord& s = w.s;
    const auto [i, ui] = w.Point();
    if (w.FlagType() && i <= s.NumBinarOut && ui < s.BinaryOut.size() && w.b.Flag() != s.BinaryOut[ui]) {
        s.BinaryOut[ui] = w.b.Flag();
        w.Show(text::kLabelBo, 85, std::to_string(i) + "=" + (w.b.Flag() ? "1" : "0"));
        if (s.PhoneNumber.empty()) w.QueueWrite(ReqBinaryOutputs, 1);
        Resume(w.rec);
    }
    return 0;
}

int WriteMemoryOut(const StationWrite& w) {
    StationRecord& s = w.s;
    const auto [i, ui] = w.Point();
    // A finite real only: the image keeps no NaN or infinity.
    if (w.RealType() && std::isfinite(w.b.F64()) && i <= s.NumMemoryOut && ui < s.MemoryOut.size() &&
        w.b.F64() != s.MemoryOut[ui].Value) {
        s.MemoryOut[ui].Value = w.b.F64();
        w.Show(text::kLabelMo, 85, std::to_string(i) + "=" + FormatReal(1, 2, w.b.F64()));
        if (w.link.OnLine) w.QueueWrite(ReqMemoryWrite, static_cast<std::uint16_t>(i));
        Resume(w.rec);
    }
    return 0;
}

int WriteCounter(const StationWrite& w) {
    StationRecord& s = w.s;
    const auto [i, ui] = w.Point();
    if (w.RealType() && std::isfinite(w.b.F64()) && i <= s.NumCounterIn && ui < s.Counters.size())
        s.Counters[ui].Value = w.b.F64();
    return 0;
}

int WriteAllOutputs(const StationWrite& w) {
    StationRecord& s = w.s;
    if (w.FlagType() && w.link.OnLine) {
        if (s.NumBinarOut > 0) {
            w.QueueWrite(ReqBinaryOutputs, 1);
            Resume(w.rec);
        }
        for (int j = 1; j <= s.NumMemoryOut; ++j) {
            w.QueueWrite(ReqMemoryWrite, static_cast<std::uint16_t>(j));
            Resume(w.rec);
        }
        WriteLog(w.ctx.Log, "Stanice no." + std::to_string(w.hit.Station), "reinit BO+MO");
    }
    return 0;
}

int WriteReadKi(const StationWrite& w) {
    StationRecord& s = w.s;
    if (w.FlagType() && w.link.OnLine) {
        if (s.KiFlag) {
            w.QueueRead(ReqConstantsRead, 1);
            w.Show(text::kLabelKi, 85);
        } else {
            if (s.WholeBlockRead) w.QueueRead(ReqMemoryRead, 1);
            else
                for (int j = 1; j <= s.NumMemoryIn; ++j) w.QueueRead(ReqMemoryRead, static_cast<std::uint16_t>(j));
            w.Show(text::kLabelMiSeparator, 83,
                   Fmt("%2d", static_cast<int>(s.NumMemoryIn)) + std::string(text::kLabelMiSuffix));
        }
        Resume(w.rec);
    }
    return 0;
}

int WriteStatusFlag(const StationWrite& w) {
    if (w.FlagType()) *StatusFlagOfKind(w.s, w.hit.Kind) = w.b.Flag();
    return 0;
}

// A false written to a connect channel: the queues emptied, the line purged and hung up; a
// station still dialling becomes unreachable.
void HangUpFromHost(const StationWrite& w) {
    DriverContext& ctx = w.ctx;
    PortActions& port = w.port;
    DropRequests(ctx.Session);
    port.Purge = true;
    if (const int waiting = HangUp(ctx, port); waiting > 0) {
        Resume(w.rec);
        GiveUpStation(ctx.Session, waiting);
    } else {
        Resume(w.rec);
    }
}

int WriteConnectModem(const StationWrite& w) {
    if (!w.FlagType() || !LineServed(w.rec)) return 0;
    if (w.b.Flag()) {
        if (ConnectedOrDialling(w.ctx, w.s, w.hit.Station)) {
            WriteLog(w.ctx.Log, "dial", Fmt("station %d: connected or dialling, no second dial",
                                          static_cast<int>(w.hit.Station)));
            return 0;
        }
        return w.hit.Station;  // the port is reopened without the lock, then the dial queued
    }
    HangUpFromHost(w);
    return 0;
}

int WriteMemoryElement(const StationWrite& w) {
    MemoryBlock* block = w.hit.Block;
    const auto [i, ui] = w.Point();
    if (!block || i < 1 || ui > block->Types.size()) return 0;
    const std::uint8_t direction = block->Directions.size() >= ui ? block->Directions.byte(ui - 1) : 0;
    if (direction != ElemOutput && direction != ElemBidir) return 0;
    const std::uint8_t etype = block->Types.byte(ui - 1);
    auto& cell = block->Cells[ui - 1];
    if (etype < QqByte || etype > QqReal) return 0;
    if (w.type == static_cast<std::uint32_t>(kElementHostType[etype])) {
        if (etype == QqReal) {
            cell.assign(FloatToStationReal(w.b.F64()).view());
        } else {
            const std::uint64_t raw = w.b.raw;
            char bytes[8];
            std::memcpy(bytes, &raw, sizeof bytes);  // little-endian, as the host passed it
            cell.assign(std::string_view(bytes, ElementSize(etype)));
        }
    }
    if (w.link.OnLine) {
        QueueRequest(w.ctx.Session, QueueKind::Write, w.Station(), ReqBlockItemWrite, static_cast<std::uint16_t>(i), cell.view(),
                      block);
        Resume(w.rec);
    }
    return 0;
}

int WriteTimeouts(const StationWrite& w) {
    if (w.RealType()) {
        w.s.TimeoutCount = TruncLow32(w.b.F64());
        w.Show(text::kLabelSetTimeouts, 110, std::to_string(w.s.TimeoutCount));
    }
    return 0;
}

int WriteRequests(const StationWrite& w) {
    if (w.RealType()) {
        w.s.RequestCount = TruncLow32(w.b.F64());
        w.Show(text::kLabelSetMessages, 111, std::to_string(w.s.RequestCount));
    }
    return 0;
}

int WriteCallCode(const StationWrite& w) {
    if (w.type == HostU32) {
        w.s.CallCode = w.b.U32();
        w.Show(text::kLabelSetCallCode, 107, std::to_string(w.s.CallCode));
    }
    return 0;
}

// ---- The rows' functions, by kind -------------------------------------------------------------

struct ChannelFunctions {
    ReadFunction Read = nullptr;
    WriteFunction Write = nullptr;
};

constexpr std::array<ChannelFunctions, kLastChannelKind + 1> kFunctionsOfKind = [] {
    std::array<ChannelFunctions, kLastChannelKind + 1> f{};
#define ZK_CHANNEL_FUNCTIONS(kind, shape, key, name, type, read, write) f[kind] = {read, write};
    ZK_STATION_CHANNELS(ZK_CHANNEL_FUNCTIONS)
#undef ZK_CHANNEL_FUNCTIONS
    return f;
}();

}  // namespace

void GetStationChannel(DriverContext& ctx, const StationChannel& hit, ZkHostValue& v) {
    StationRecord* s = ctx.Stations[static_cast<std::size_t>(hit.Station)].get();
    if (!s || hit.Kind < 1 || hit.Kind > kLastChannelKind) return;
    if (const ReadFunction read = kFunctionsOfKind[static_cast<std::size_t>(hit.Kind)].Read) read(*s, LinkOf(ctx.Session, hit.Station), hit, v);
}

int OutputStationChannel(DriverRecord& rec, const StationChannel& hit, std::uint32_t type, HostBits b,
                         PortActions& port) {
    DriverContext& ctx = *rec.Context;
    StationRecord* s = ctx.Stations[static_cast<std::size_t>(hit.Station)].get();
    if (!s || hit.Kind < 1 || hit.Kind > kLastChannelKind) return 0;
    const WriteFunction write = kFunctionsOfKind[static_cast<std::size_t>(hit.Kind)].Write;
    return write ? write(StationWrite{rec, ctx, *s, LinkOf(ctx.Session, hit.Station), hit, type, b, port}) : 0;
}

}  // namespace zk
