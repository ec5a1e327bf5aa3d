#include "worker/scheduler.h"

#include <string>

#include "base/format.h"
#include "base/texts.h"
#include "diag/log.h"
#include "worker/context.h"
#include "line/line.h"
#include "protocol/encodings.h"
#include "worker/pass.h"
#include "worker/steps.h"

namespace zk {

namespace {

// The record of station index n (1..100), defined or not; nullptr outside that range.
StationRecord* StationAt(DriverContext& ctx, int n) {
    if (n < 1 || n > kMaxStations) return nullptr;
    return ctx.Stations[static_cast<std::size_t>(n)].get();
}

// The link of station index n (1..100) when its record exists, or nullptr.
StationLink* LinkAt(DriverContext& ctx, int n) {
    return StationAt(ctx, n) ? &ctx.Session.Links[static_cast<std::size_t>(n)] : nullptr;
}

bool Sleeps(DriverContext& ctx, int n) {
    const StationLink* l = LinkAt(ctx, n);
    return l && l->SleepLeft > 0.0;
}

std::string_view NameOf(DriverContext& ctx, int n) {
    const StationRecord* s = StationAt(ctx, n);
    return s ? s->Name.view() : std::string_view();
}

void CountRequest(DriverContext& ctx, int n) {
    if (StationRecord* s = StationAt(ctx, n)) ++s->RequestCount;
}

// Rotates sleeping stations' requests behind the others. Returns the first node when its
// station is awake; nullptr when the queue is empty or every station in it sleeps (the
// remembered first node came round again).
RequestNode* FirstAwake(DriverContext& ctx, RequestQueue& queue) {
    RequestNode* const first = queue.Head;
    if (!first) return nullptr;
    while (queue.Head && Sleeps(ctx, queue.Head->Station)) {
        RotateQueue(queue);
        if (!queue.Head || queue.Head == first) return nullptr;
    }
    return queue.Head;
}

// Positions on the ring from any position back to itself: block 0 once, blocks 1..4 and the
// memory-input entries of every station.
std::size_t RingLength(DriverContext& ctx) {
    std::size_t length = 1;
    const int stations = ctx.StationCount > 0 ? ctx.StationCount : 1;
    for (int n = 1; n <= stations; ++n) {
        const StationRecord* s = StationAt(ctx, n);
        const std::size_t entries = s && !s->WholeBlockRead && s->NumMemoryIn > 1 ? s->NumMemoryIn : 1;
        length += 4 + entries;
    }
    return length;
}

bool SamePosition(const DriverContext& ctx, std::uint16_t station, std::uint16_t block, std::uint16_t item) {
    return ctx.Session.Scheduler.RingStation == station && ctx.Session.Scheduler.RingBlock == block && ctx.Session.Scheduler.RingItem == item;
}

// A queued request the encoder refuses (an entry outside 1..100, a kind the station has no
// points for, a station not defined, a frame over 255 bytes) would stay first for ever and
// hold up every request behind it: it is dropped, shown and counted as an error of its station.
void DropRefusedRequest(DriverContext& ctx, const EventLine& events, RequestQueue& queue, RequestNode* node) {
    const int station = node->Station;
    const std::int32_t kind = node->Kind;
    Str255 line;
    StationRecord* s = DefinedStation(ctx, station);
    if (s) line.assign(s->Name.view());
    else line.assign(std::string(text::kStationNumber) + std::to_string(station));
    line += text::kRequestRefused;
    line += std::to_string(kind);
    line += ")";
    ShowEvent(events, line);
    WriteLog(ctx.Log, "prstynek", Fmt("request refused by the encoder, dropped: station %d kind %d", station,
                                  static_cast<int>(kind)));
    if (s) ++s->ErrorReportCount;
    RemoveRequest(queue, node);
}

// Choose: the next request, encode it and send it.
void Choose(DriverContext& ctx, const EventLine& events) {
    Str255 message;

    if (!ctx.Session.Scheduler.HoldPolling.load()) {
        ctx.Session.Scheduler.WriteChosen = false;
        ctx.Session.Scheduler.ReadChosen = false;

        // The host's writes first.
        if (RequestNode* node = FirstAwake(ctx, ctx.Session.WriteQueue)) {
            if (node->Kind == ReqChannelWrite)
                ShowEvent(events, NameLine(NameOf(ctx, node->Station), text::kQqWrite, 93,
                                        BytesToHex(node->Data.view()) + ")"));
            message = EncodeRequest(ctx, *node);
            if (message.empty()) {
                DropRefusedRequest(ctx, events, ctx.Session.WriteQueue, node);
            } else {
                CountRequest(ctx, node->Station);
                ctx.Session.Scheduler.WriteChosen = true;
                WriteLog(ctx.Log, "prstynek", "station NOT sleep -> lets go / priority");
            }
        }

        // Then the host's reads, compacted.
        if (!ctx.Session.Scheduler.WriteChosen && ctx.Session.ReadQueue.Head) {
            const std::size_t before = CountRequests(ctx.Session.ReadQueue);
            if (before > 1) {
                CompactReadQueue(ctx);
                const std::size_t after = CountRequests(ctx.Session.ReadQueue);
                if (after < before && after > 0) {
                    std::string line(text::kQueueCompacted);
                    line += FormatReal(1, 0, static_cast<double>(before));
                    line += "->";
                    line += FormatReal(1, 0, static_cast<double>(after));
                    line += " )";
                    ShowEvent(events, line);
                }
            }
            if (RequestNode* node = FirstAwake(ctx, ctx.Session.ReadQueue)) {
                if (node->Kind == ReqChannelRead)
                    ShowEvent(events, NameLine(NameOf(ctx, node->Station), text::kQqRead, 93,
                                            FormatReal(1, 0, static_cast<double>(node->Data.size() / 3)) + "x)"));
                message = EncodeRequest(ctx, *node);
                if (message.empty()) {
                    DropRefusedRequest(ctx, events, ctx.Session.ReadQueue, node);
                } else {
                    CountRequest(ctx, node->Station);
                    ctx.Session.Scheduler.ReadChosen = true;
                    WriteLog(ctx.Log, "prstynek", "station NOT sleep -> lets go");
                }
            }
        }

        // Then the ring, past the sleeping stations.
        if (!ctx.Session.Scheduler.WriteChosen && !ctx.Session.Scheduler.ReadChosen && ctx.Global.PrstynekRun) {
            WriteLog(ctx.Log, "prstynek", "NOT trans-queue -> lets read data");
            const std::uint16_t station = ctx.Session.Scheduler.RingStation, block = ctx.Session.Scheduler.RingBlock, item = ctx.Session.Scheduler.RingItem;
            const std::size_t limit = RingLength(ctx);
            bool fullCircle = false;
            for (std::size_t steps = 0; Sleeps(ctx, ctx.Session.Scheduler.RingStation);) {
                AdvanceRing(ctx);
                if (SamePosition(ctx, station, block, item) || ++steps > limit) {
                    fullCircle = true;
                    break;
                }
            }
            if (fullCircle) {
                if (ctx.Session.Scheduler.FullSleepLeft.load() == 0.0) ctx.Session.Scheduler.FullSleepLeft = ctx.Global.SLEEP_TIME;
                WriteLog(ctx.Log, "prstynek", "all stations sleep -> do nothing");
            } else {
                RequestNode ring;
                ring.Station = static_cast<std::uint8_t>(ctx.Session.Scheduler.RingStation);
                ring.Kind = RingKind(ctx.Session.Scheduler.RingBlock);
                ring.Word = ctx.Session.Scheduler.RingItem;
                message = EncodeRequest(ctx, ring);
                CountRequest(ctx, ctx.Session.Scheduler.RingStation);
            }
        }
    }

    if (!message.empty()) {
        WriteLog(ctx.Log, "prstynek", "transmit now");
        ctx.Session.Framing.LastTxMessage = message;
        SendText(ctx.Line, ctx.Session.Scheduler.TxState, message.view(), TxState::Sending);
        ctx.SentCount = ctx.SentCount.load() + 1.0;
        HexDumpLog(ctx.Log, "Transmit Message", message.view());
        ctx.Session.Scheduler.Outstanding = true;
        ctx.SinceTransmit = 0.0;
        const RequestNode* node = ctx.Session.Scheduler.WriteChosen && ctx.Session.WriteQueue.Head  ? ctx.Session.WriteQueue.Head
                                  : ctx.Session.Scheduler.ReadChosen && ctx.Session.ReadQueue.Head ? ctx.Session.ReadQueue.Head
                                                                          : nullptr;
        if (node) {
            ctx.Session.Scheduler.OutStation = node->Station;
            ctx.Session.Scheduler.OutKind = static_cast<std::uint8_t>(node->Kind & 0xFF);
            if (StationLink* l = LinkAt(ctx, node->Station)) l->AwaitingAnswer = true;
        } else if (!ctx.Session.Scheduler.WriteChosen && !ctx.Session.Scheduler.ReadChosen) {
            ctx.Session.Scheduler.OutStation = static_cast<std::uint8_t>(ctx.Session.Scheduler.RingStation);
            ctx.Session.Scheduler.OutKind = static_cast<std::uint8_t>(ctx.Session.Scheduler.RingBlock);
        } else {
            ctx.Session.Scheduler.OutStation = 0;
            ctx.Session.Scheduler.OutKind = 0;
        }
    } else {
        ctx.Session.Scheduler.TxState = TxState::Receiving;
        ctx.Session.Scheduler.Outstanding = false;
    }

    if (!ctx.Session.Scheduler.WriteChosen && !ctx.Session.Scheduler.ReadChosen) AdvanceRing(ctx);
}

// Sending: wait until the request has left the port.
void Sending(DriverContext& ctx) {
    if (TransmitDone(ctx.Line, ctx.Session.Scheduler.TxState.load())) {
        if (ctx.Global.BEEP.load()) ctx.Session.Scheduler.BeepRequested = 1000;
        ctx.Session.Scheduler.TxState = TxState::Receiving;
        WriteLog(ctx.Log, "TRANSMIT", "END");
        RestartReceive(ctx.Session);
        // The port's read needs no cancelling here: the worker reads only what the pump took.
    }
    // A request that has not left the port within its answer time is settled as an answer
    // that did not come.
    if (ctx.SinceTransmit.load() > ctx.Global.ANSWER_TIME) {
        ctx.Session.Scheduler.TxState = TxState::TimedOut;
        if (ctx.Session.Scheduler.Outstanding) {
            ctx.ErrorTotal = ctx.ErrorTotal.load() + 1.0;
            SettleRequest(ctx, Outcome::TimedOut);
        }
    }
}

// Receiving: feed the receive framing; an answer or the answer time settles the request.
void Receiving(DriverContext& ctx) {
    // A report of another station asked for its acknowledgement while this request waited: the
    // pause and the acknowledgement go first, and then the request waits on for its own answer,
    // within its answer time. It is not sent again: the station may have taken it.
    if (ctx.Session.Scheduler.AckPending && ctx.Session.Scheduler.Outstanding) {
        ctx.Session.Scheduler.TxState = TxState::Pause;
        ctx.Session.Timers.Silence = 0.0;
        return;
    }
    bool foreign = false;
    const bool stored = ReceiveFrame(ctx, &foreign);
    if (stored && foreign) {
        // Not the answer: the request goes on waiting for its own, within its answer time.
    } else if (stored) {
        if (ctx.Global.BEEP.load()) ctx.Session.Scheduler.BeepRequested = 2000;
        const bool sent = ctx.Session.Scheduler.Outstanding;
        ctx.SinceAnswer = 0.0;
        ctx.Session.Scheduler.Outstanding = false;
        ctx.Session.Scheduler.TxState = TxState::Pause;
        ctx.Session.Timers.Silence = 0.0;
        // A frame that arrives while nothing was sent (the hold after an answered call)
        // answers no queued request.
        if (sent) SettleRequest(ctx, Outcome::Answered);
    } else if (ctx.SinceTransmit.load() > ctx.Global.ANSWER_TIME && ctx.Session.Scheduler.Outstanding) {
        ctx.Session.Scheduler.TxState = TxState::TimedOut;
        ctx.ErrorTotal = ctx.ErrorTotal.load() + 1.0;
        SettleRequest(ctx, Outcome::TimedOut);
    } else if (!ctx.Session.Scheduler.Outstanding) {
        ctx.Session.Scheduler.TxState = TxState::Choose;
    }
}

// After the pause and its acknowledgement: back to the request still waiting for its answer,
// or on to the next choice.
TxState AfterPause(const DriverContext& ctx) {
    return ctx.Session.Scheduler.Outstanding ? TxState::Receiving : TxState::Choose;
}

// Pause: the pause after an answer, then a pending acknowledgement.
void Pause(DriverContext& ctx) {
    if (ctx.Session.Timers.Silence > ctx.Global.SILENCE_WAIT) {
        if (ctx.Session.Scheduler.AckPending) {
            SendText(ctx.Line, ctx.Session.Scheduler.TxState, ctx.Session.Scheduler.AckText.view(), TxState::AckSent);
            ctx.Session.Scheduler.AckPending = false;
            ctx.Session.Scheduler.AckText.clear();
        } else {
            ctx.Session.Scheduler.TxState = AfterPause(ctx);
        }
    }
}

}  // namespace

std::int32_t RingKind(std::uint16_t block) {
    static constexpr std::int32_t kKinds[] = {ReqBinaryInputs, ReqBinaryInputs, ReqAnalogArea,
                                              ReqCounters,     ReqCountersReset, ReqMemoryRead};
    return block < 6 ? kKinds[block] : 0;
}

void AdvanceRing(DriverContext& ctx) {
    if (RingKind(ctx.Session.Scheduler.RingBlock) == 6) {
        ++ctx.Session.Scheduler.RingItem;
        const StationRecord* s = StationAt(ctx, ctx.Session.Scheduler.RingStation);
        if (s && ctx.Session.Scheduler.RingItem <= s->NumMemoryIn && !s->WholeBlockRead) return;  // the next entry
        ctx.Session.Scheduler.RingItem = 1;
    }
    ++ctx.Session.Scheduler.RingBlock;
    if (ctx.Session.Scheduler.RingBlock > 5) {
        ctx.Session.Scheduler.RingBlock = 1;
        ++ctx.Session.Scheduler.RingStation;
        if (ctx.Session.Scheduler.RingStation > ctx.StationCount || ctx.Session.Scheduler.RingStation > kMaxStations) ctx.Session.Scheduler.RingStation = 1;
    }
}

void CompactReadQueue(DriverContext& ctx) {
    if (ctx.Session.Scheduler.MergeLimit < 59 || ctx.Session.Scheduler.MergeLimit > 61) ctx.Session.Scheduler.MergeLimit = 60;
    static constexpr std::string_view kZeroItem("\0\0\0", 3);
    RequestQueue& q = ctx.Session.ReadQueue;
    for (RequestNode* n = q.Head; n && n->Next; n = n->Next) {
        if (n->Kind != ReqChannelRead) continue;
        std::int32_t count = static_cast<std::int32_t>(n->Data.size() / 3);
        while (count < ctx.Session.Scheduler.MergeLimit && n->Next) {
            RequestNode* m = n->Next;
            if (m->Station != n->Station || m->Kind != ReqChannelRead || m->Data.size() != 3) break;
            if (n->Data.size() < 3 || n->Data.view().substr(0, 3) == kZeroItem || m->Data.view() == kZeroItem) break;
            MergeRequests(q, n, m);
            ++count;
        }
        if (++ctx.Session.Scheduler.MergeLimit > 61) ctx.Session.Scheduler.MergeLimit = 59;
    }
}

void SettleRequest(DriverContext& ctx, Outcome outcome) {
    RequestQueue* q = nullptr;
    if (ctx.Session.WriteQueue.Head && ctx.Session.Scheduler.WriteChosen) q = &ctx.Session.WriteQueue;
    else if (ctx.Session.ReadQueue.Head && ctx.Session.Scheduler.ReadChosen) q = &ctx.Session.ReadQueue;
    if (!q) return;  // a ring request
    RequestNode* node = q->Head;
    const StationRecord* s = StationAt(ctx, node->Station);
    StationLink* l = LinkAt(ctx, node->Station);
    const bool hasNumber = s && !s->PhoneNumber.empty();
    if (l) l->AwaitingAnswer = false;

    if (outcome == Outcome::Answered) {
        if (!hasNumber) {
            RemoveRequest(*q, node);
        } else if (l->RetryCount < ctx.Global.NUM_MORVEL_ERROR) {
            // The station took the request, whatever an earlier give-up marked: it is not
            // sent again.
            RemoveRequest(*q, node);
        } else {
            l->RetryCount = 0;
            l->Unreachable = true;
            RemoveRequest(*q, node);
        }
        return;
    }

    if (l && l->RetryCount < 255) ++l->RetryCount;
    if (!hasNumber || l->RetryCount < ctx.Global.NUM_MORVEL_ERROR) {
        RotateQueue(*q);  // nothing happens to an only node: it is sent again
    } else if (!ctx.Global.STAY_IN_QUEUE_ON_TIMEOUT) {
        l->Unreachable = true;
        l->RetryCount = 0;
        RemoveRequest(*q, node);
    }
}

void ReportTimeout(DriverContext& ctx, const EventLine& events) {
    const int out = ctx.Session.Scheduler.OutStation.load();
    if (StationRecord* s = StationAt(ctx, out)) {
        StationLink& l = *LinkAt(ctx, out);
        Str255 line(s->Name.view());
        line += text::kTimeoutReport;
        line += DateTimeText(ctx.Clock.now());
        line += ")";
        ShowEvent(events, line);
        if (l.ErrorCount < 0xFFFF) ++l.ErrorCount;
        ++s->TimeoutCount;
        if (l.ErrorCount >= ctx.Global.SLEEP_COUNT && l.SleepLeft == 0.0 && ctx.Global.SLEEP_TIME != 0.0) {
            l.SleepLeft = ctx.Global.SLEEP_TIME;
            Str255 sleep(s->Name.view());
            sleep += text::kSleepStart;
            ShowEvent(events, sleep);
        }
    }
    PurgeLine(ctx.Line);
    ctx.Session.Scheduler.TxState = TxState::Choose;
}

void ScheduleStep(DriverRecord& rec) {
    DriverContext& ctx = *rec.Context;
    const EventLine events = EventsOf(rec);
    if (ctx.Session.Scheduler.FullSleepLeft.load() != 0.0) return;
    switch (ctx.Session.Scheduler.TxState.load()) {
        case TxState::Choose: Choose(ctx, events); break;
        case TxState::Sending: Sending(ctx); break;
        case TxState::Receiving: Receiving(ctx); break;
        case TxState::Pause: Pause(ctx); break;
        case TxState::AckSent:
            if (TransmitDone(ctx.Line, ctx.Session.Scheduler.TxState.load())) ctx.Session.Scheduler.TxState = AfterPause(ctx);
            break;
        case TxState::TimedOut: ReportTimeout(ctx, events); break;
        default: ctx.Session.Scheduler.TxState = TxState::Choose; break;
    }
}

}  // namespace zk
