// The poll session: what the exchange of requests and answers keeps between passes, with one
// owner. It holds the scheduler's state, the receive framing, the frames waiting for the
// decoder, the host's two request queues, the pass timers and each station's link state.
//
// Only this file's functions (session.cpp), the scheduler (scheduler.cpp) and the functions of
// the records' own types (protocol/framing.cpp, protocol/queues.cpp) write a session's fields.
// Everyone else reads them and asks for a change through the verbs below: end the exchange in
// progress, drop the requests, a line opened, a call connected or ended, a station given up, a
// request queued, an answer decoded. The link rules (what happens when a station does not
// answer, when it sleeps, when it counts as unreachable, what a hang-up leaves) live here and
// in scheduler.cpp.
//
// Every function here expects the caller to hold the instance's lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/shortstr.h"
#include "config/station.h"
#include "line/line.h"
#include "protocol/framing.h"
#include "protocol/queues.h"

namespace zk {

// The scheduler's state: the request in flight, the acknowledgement to send, the ring of the
// driver's own poll and the transmit state (which the host reads as a channel).
struct SchedulerState {
    bool Outstanding = false;  // a request is waiting for its answer
    bool AckPending = false;
    Str255 AckText;
    std::atomic<bool> HoldPolling{false};
    std::int32_t MergeLimit = 60;
    std::uint16_t RingStation = 1, RingBlock = 0, RingItem = 1;
    std::uint8_t LineCode = 222;
    std::atomic<zk::TxState> TxState{zk::TxState::Choose};
    // The outstanding request (the host reads them as channels 491 and 494).
    std::atomic<std::uint8_t> OutKind{0};
    std::atomic<std::uint8_t> OutStation{1};
    bool WriteChosen = false;  // which queue the current request came from
    bool ReadChosen = false;
    std::atomic<double> FullSleepLeft{0.0};  // the all-stations sleep, seconds
    // A tone (its frequency in Hz) that the scheduler asks for; the worker sounds it after it
    // has released the lock (worker thread only).
    std::uint16_t BeepRequested = 0;
};

// The millisecond timers that every timer tick advances.
struct PassTimers {
    double Silence = 0.0;  // since the last answer: the pause before the next request (SILENCE_WAIT)
    double Answer = 0.0;   // since the last answer of any station
    double Hold = 0.0;     // since an answered call: polling is held for 10 s
    double Refresh = 0.0;  // the status lines are refreshed every second
};

// A station's link: whether it is being dialled, connected, asked, given up or asleep, and
// the counts that decide it. The host reads them as the station's channels.
struct StationLink {
    double ElapsedTime = 0.0;  // seconds since the station's last answer
    std::uint16_t ErrorCount = 0;  // answers lost in a row (SLEEP_COUNT of them put it to sleep)
    std::uint8_t RetryCount = 0;   // sends of the request in flight (NUM_MORVEL_ERROR)
    double SleepLeft = 0.0;        // seconds the station still sleeps
    bool Unreachable = false;      // given up: the last exchange failed
    bool AwaitingAnswer = false;   // a request of a queue waits for its answer
    bool OnLine = false;           // connected by a dial or a call
    bool DialRequested = false;    // a dial for it is queued or under way
};

struct PollSession {
    SchedulerState Scheduler;
    FramingState Framing;
    zk::ReceiveQueue ReceiveQueue;
    RequestQueue WriteQueue;
    RequestQueue ReadQueue;
    PassTimers Timers;
    std::array<StationLink, kMaxStations + 1> Links{};  // 1..100
};

// The link of station index n, 1..100 (slot 0 for anything else, which nobody sets).
const StationLink& LinkOf(const PollSession& session, int n);

// Where the session's steps show what happened: the event list (and its log line).
using EventShow = std::function<void(std::string_view)>;

// ---- Verbs --------------------------------------------------------------------------------

// The scheduler back to its start for a new Init: choosing, no request outstanding, no
// acknowledgement, the ring at its start, no sleep of all stations, the merge limit and the
// line code at their first values; every link cleared. (The queues and the framing start
// empty with StartSession.)
void ResetSession(PollSession& session);

// No frame to decode and no request queued (the instance goes).
void EmptySession(PollSession& session);

// The session of a new Init: nothing queued or received, the framing searching and its
// counters at zero, no queue chosen, the pass timers at zero.
void StartSession(PollSession& session);

// The receive framing back to searching for the prefix.
void RestartReceive(PollSession& session);

// The exchange in progress ends (a dropped call, a lost port): back to choosing with nothing
// outstanding, polling no longer held, the framing restarted and no request to store with
// the next frame. The request queues stay.
void AbortExchange(PollSession& session);

// The host's requests are dropped (a clear, an abandoned history read-out): both queues
// emptied, the framing restarted, back to choosing, no request to store with the next frame.
void ClearRequests(PollSession& session);

// Both queues emptied and back to choosing (the hang-up the host asks for: the framing goes
// on as it was).
void DropRequests(PollSession& session);

// The port has been set up anew: back to choosing, the line code reset, the framing restarted.
void LineOpened(PollSession& session);

// A request into the host's write or read queue; true when it was appended (see AppendRequest).
enum class QueueKind { Write, Read };
bool QueueRequest(PollSession& session, QueueKind queue, std::uint8_t station, std::int32_t kind,
                  std::uint16_t word, std::string_view data, const MemoryBlock* key);

// The host asks for a dial of station n.
void DialRequested(PollSession& session, int n);
// A dial connected station n: it is on line and reachable.
void StationConnected(PollSession& session, int n);
// Station n is given up: its dial failed or was abandoned.
void GiveUpStation(PollSession& session, int n);
// A call was answered: polling waits (10 s at most) for the station's report.
void HoldForCallReport(PollSession& session);

// The connection has ended (a hang-up, a failed dial or answer, a dropped call): no station of
// the first `stationCount` is connected, dialled or asked. Returns the highest of them whose
// dial was asked for, 0 if none.
int EndConnection(PollSession& session, int stationCount);

// The oldest received frame with the request it answers, taken for the decoder; false when
// none waits.
bool TakeReceivedFrame(PollSession& session, ReceiveEntry& out);

// What the decoder found in a frame from a known station, for the session to settle.
struct AnswerFindings {
    int Station = 0;           // the station it came from, 1..100
    bool Wakes = false;        // an answer or a report: the station is awake and reachable
    int ErrorReports = 0;      // error report items: each counts as a failed exchange
    bool Reported = false;     // an active report (or a call report): the station is on line
    bool ReleasesHold = false; // the report polling waited for after an answered call came
    bool AckDue = false;       // the frame asks for an acknowledgement
    Str255 Ack;                // that acknowledgement as it is sent (empty: it would not fit)
};
void SettleAnswer(PollSession& session, const AnswerFindings& found);

// The first half of a timer tick: `elapsed` hundredths of a second have passed for the pass
// timers.
void AdvanceTimers(PollSession& session, std::int64_t elapsed);

// The tone the scheduler asked for (its frequency, 0 for none), taken once.
std::uint16_t TakeBeep(PollSession& session);

// The status lines' refresh timer starts again.
void RestartRefresh(PollSession& session);

// The second half, after the status refresh and the history read-out: the hold after an
// answered call ends after 10 s; each of the first `stationCount` stations counts the time
// since its answer and its sleep; the sleep of all stations runs down. Shows each sleep that
// ends.
void TickStations(PollSession& session, const StationSlots& stations, int stationCount, double seconds,
                  const EventShow& show);

}  // namespace zk
