#include "worker/session.h"

#include <memory>
#include <utility>

#include "base/format.h"
#include "base/texts.h"

namespace zk {

namespace {

StationLink& Link(PollSession& session, int n) {
    return session.Links[n >= 1 && n <= kMaxStations ? static_cast<std::size_t>(n) : 0];
}

}  // namespace

const StationLink& LinkOf(const PollSession& session, int n) {
    return session.Links[n >= 1 && n <= kMaxStations ? static_cast<std::size_t>(n) : 0];
}

void ResetSession(PollSession& session) {
    SchedulerState& s = session.Scheduler;
    s.MergeLimit = 60;
    s.TxState = TxState::Choose;
    s.LineCode = 222;
    s.RingStation = 1;
    s.RingBlock = 0;
    s.RingItem = 1;
    s.OutStation = 1;
    s.FullSleepLeft = 0.0;
    s.Outstanding = false;
    s.AckPending = false;
    s.AckText.clear();
    session.Links.fill(StationLink{});
}

void EmptySession(PollSession& session) {
    FreeReceiveQueue(session.ReceiveQueue);
    EmptyQueue(session.ReadQueue);
    EmptyQueue(session.WriteQueue);
}

void StartSession(PollSession& session) {
    EmptySession(session);
    RestartFraming(session.Framing);
    session.Framing.AcceptedCount = 0.0;
    session.Framing.ReceivedCount = 0.0;
    session.Scheduler.WriteChosen = false;
    session.Scheduler.ReadChosen = false;
    session.Timers = PassTimers{};
}

void RestartReceive(PollSession& session) { RestartFraming(session.Framing); }

void AbortExchange(PollSession& session) {
    session.Scheduler.TxState = TxState::Choose;
    session.Scheduler.Outstanding = false;
    session.Scheduler.HoldPolling = false;
    RestartFraming(session.Framing);
    session.Framing.LastTxMessage.clear();
}

void DropRequests(PollSession& session) {
    EmptyQueue(session.ReadQueue);
    EmptyQueue(session.WriteQueue);
    session.Scheduler.TxState = TxState::Choose;
}

void ClearRequests(PollSession& session) {
    DropRequests(session);
    RestartFraming(session.Framing);
    session.Framing.LastTxMessage.clear();
}

void LineOpened(PollSession& session) {
    session.Scheduler.TxState = TxState::Choose;
    session.Scheduler.LineCode = 222;
    RestartFraming(session.Framing);
}

bool QueueRequest(PollSession& session, QueueKind queue, std::uint8_t station, std::int32_t kind,
                  std::uint16_t word, std::string_view data, const MemoryBlock* key) {
    RequestQueue& q = queue == QueueKind::Write ? session.WriteQueue : session.ReadQueue;
    return AppendRequest(q, station, kind, word, data, key);
}

void DialRequested(PollSession& session, int n) { Link(session, n).DialRequested = true; }

void StationConnected(PollSession& session, int n) {
    StationLink& l = Link(session, n);
    l.DialRequested = false;
    l.OnLine = true;
    l.Unreachable = false;
}

void GiveUpStation(PollSession& session, int n) {
    StationLink& l = Link(session, n);
    l.DialRequested = false;
    l.OnLine = false;
    l.Unreachable = true;
}

void HoldForCallReport(PollSession& session) {
    session.Timers.Hold = 0.0;
    session.Scheduler.HoldPolling = true;
}

int EndConnection(PollSession& session, int stationCount) {
    int waiting = 0;
    for (int n = 1; n <= stationCount && n <= kMaxStations; ++n) {
        StationLink& l = Link(session, n);
        if (l.DialRequested) waiting = n;
        l.AwaitingAnswer = false;
        l.OnLine = false;
        l.DialRequested = false;
    }
    return waiting;
}

bool TakeReceivedFrame(PollSession& session, ReceiveEntry& out) { return TakeReceived(session.ReceiveQueue, out); }

void SettleAnswer(PollSession& session, const AnswerFindings& found) {
    StationLink& l = Link(session, found.Station);
    if (found.Wakes) {
        // Any answer wakes the station.
        l.ElapsedTime = 0.0;
        l.SleepLeft = 0.0;
        l.ErrorCount = 0;
        l.Unreachable = false;
        session.Timers.Answer = 0.0;
    }
    if (found.ErrorReports > 0) {
        l.Unreachable = true;
        l.RetryCount = static_cast<std::uint8_t>(l.RetryCount + found.ErrorReports);
    }
    if (found.Reported) l.OnLine = true;
    if (found.ReleasesHold) session.Scheduler.HoldPolling = false;
    if (!found.Wakes) return;
    if (found.AckDue) {
        session.Scheduler.AckText = found.Ack;
        session.Scheduler.AckPending = !found.Ack.empty();
    } else {
        session.Scheduler.AckPending = false;
    }
}

void AdvanceTimers(PollSession& session, std::int64_t elapsed) {
    PassTimers& t = session.Timers;
    for (double* timer : {&t.Silence, &t.Answer, &t.Hold, &t.Refresh}) *timer += static_cast<double>(elapsed) * 10.0;
}

std::uint16_t TakeBeep(PollSession& session) { return std::exchange(session.Scheduler.BeepRequested, std::uint16_t{0}); }

void RestartRefresh(PollSession& session) { session.Timers.Refresh = 0.0; }

void TickStations(PollSession& session, const StationSlots& stations, int stationCount, double seconds,
                  const EventShow& show) {
    // The hold after an answered call ends after 10 s.
    if (session.Scheduler.HoldPolling.load() && session.Timers.Hold >= 10000.0) session.Scheduler.HoldPolling = false;

    // Station time and sleep.
    for (int n = 1; n <= stationCount; ++n) {
        const StationRecord* s = DefinedStation(stations, stationCount, n);
        if (!s) continue;
        StationLink& l = Link(session, n);
        l.ElapsedTime += seconds;
        if (l.SleepLeft > 0.0) {
            l.SleepLeft -= seconds;
            if (l.SleepLeft <= 0.0) {
                l.SleepLeft = 0.0;
                Str255 line(s->Name.view());
                line += text::kSleepEnd;
                show(Cut(line.view(), 101));
                l.ErrorCount = 0;
            }
        }
    }

    // The full sleep of all stations.
    SchedulerState& sch = session.Scheduler;
    if (sch.FullSleepLeft.load() > 0.0) {
        const double left = sch.FullSleepLeft.load() - seconds;
        if (left <= 0.0) {
            sch.FullSleepLeft = 0.0;
            show(text::kFullSleepEnd);
        } else {
            sch.FullSleepLeft = left;
        }
    }
}

}  // namespace zk
