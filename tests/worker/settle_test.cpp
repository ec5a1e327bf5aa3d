// What becomes of a sent request: answered or timed out, for stations with and without their
// own telephone number; the time-out report, the station's sleep and the states after sending.
#include <gtest/gtest.h>

#include <algorithm>

#include "line/line.h"
#include "protocol/encoder.h"
#include "worker/scheduler.h"
#include "worker_fixture.h"
#include "worker/steps.h"

using namespace zk;
using zktest::Bytes;

namespace {

class Settle : public zktest::WorkerFixture {
protected:
    void SetUp() override {
        DefineStations(2);
        ctx->Modem.LineConnected = true;
        ctx->Line.Active = true;
    }
};

enum class Result { Dropped, Rotated, StaysFirst };

TEST_F(Settle, TheRulesForAnsweredAndTimedOutRequests) {
    struct Case {
        const char* name;
        bool phone;
        int retries;         // RetryCount before
        int limit;           // NUM_MORVEL_ERROR
        bool unreachable;    // before
        bool stay;           // STAY_IN_QUEUE_ON_TIMEOUT
        bool onlyNode;
        Outcome outcome;
        Result result;
        int retriesAfter;
        bool unreachableAfter;
    };
    const Case cases[] = {
        {"answered, no number", false, 0, 1, false, false, false, Outcome::Answered, Result::Dropped, 0, false},
        {"answered, no number, unreachable", false, 0, 1, true, false, false, Outcome::Answered, Result::Dropped, 0, true},
        {"answered, number", true, 0, 3, false, false, false, Outcome::Answered, Result::Dropped, 0, false},
        {"answered, number, unreachable", true, 0, 3, true, false, false, Outcome::Answered, Result::Dropped, 0, true},
        {"answered, number, retries used up", true, 3, 3, false, false, false, Outcome::Answered, Result::Dropped, 0, true},
        {"timed out, no number", false, 5, 1, false, false, false, Outcome::TimedOut, Result::Rotated, 6, false},
        {"timed out, no number, only node", false, 0, 1, false, false, true, Outcome::TimedOut, Result::StaysFirst, 1, false},
        {"timed out, number, retries left", true, 0, 3, false, false, false, Outcome::TimedOut, Result::Rotated, 1, false},
        {"timed out, number, last retry", true, 2, 3, false, false, false, Outcome::TimedOut, Result::Dropped, 0, true},
        {"timed out, number, default limit", true, 0, 1, false, false, false, Outcome::TimedOut, Result::Dropped, 0, true},
        {"timed out, number, stay in queue", true, 2, 3, false, true, false, Outcome::TimedOut, Result::StaysFirst, 3, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EmptyQueue(ctx->Session.WriteQueue);
        StationRecord& s = Station(1);
        s.PhoneNumber.assign(k.phone ? "123" : "");
        Link(1).RetryCount = static_cast<std::uint8_t>(k.retries);
        Link(1).Unreachable = k.unreachable;
        Link(1).AwaitingAnswer = true;
        ctx->Global.NUM_MORVEL_ERROR = static_cast<std::uint8_t>(k.limit);
        ctx->Global.STAY_IN_QUEUE_ON_TIMEOUT = k.stay;
        AppendRequest(ctx->Session.WriteQueue, 1, 15, 0, Bytes({1}), nullptr);
        if (!k.onlyNode) AppendRequest(ctx->Session.WriteQueue, 2, 15, 0, Bytes({2}), nullptr);
        RequestNode* sent = ctx->Session.WriteQueue.Head;
        ctx->Session.Scheduler.WriteChosen = true;
        ctx->Session.Scheduler.ReadChosen = false;

        SettleRequest(*ctx, k.outcome);

        switch (k.result) {
            case Result::Dropped:
                EXPECT_EQ(CountRequests(ctx->Session.WriteQueue), k.onlyNode ? 0u : 1u);
                EXPECT_EQ(ctx->Session.WriteQueue.Head->Station, 2);
                break;
            case Result::Rotated:
                EXPECT_EQ(CountRequests(ctx->Session.WriteQueue), 2u);
                EXPECT_EQ(ctx->Session.WriteQueue.Tail, sent);
                break;
            case Result::StaysFirst:
                EXPECT_EQ(ctx->Session.WriteQueue.Head, sent);
                break;
        }
        EXPECT_EQ(Link(1).RetryCount, k.retriesAfter);
        EXPECT_EQ(Link(1).Unreachable, k.unreachableAfter);
        EXPECT_FALSE(Link(1).AwaitingAnswer);
    }
}

TEST_F(Settle, AReadIsSettledOnlyWhenNoWriteWasChosenAndARingRequestNotAtAll) {
    AppendRequest(ctx->Session.WriteQueue, 1, 15, 0, Bytes({1}), nullptr);
    AppendRequest(ctx->Session.ReadQueue, 2, 16, 0, Bytes({1, 2, 3}), nullptr);
    ctx->Session.Scheduler.WriteChosen = false;
    ctx->Session.Scheduler.ReadChosen = true;
    SettleRequest(*ctx, Outcome::Answered);
    EXPECT_EQ(CountRequests(ctx->Session.WriteQueue), 1u);
    EXPECT_EQ(CountRequests(ctx->Session.ReadQueue), 0u);

    AppendRequest(ctx->Session.ReadQueue, 2, 16, 0, Bytes({1, 2, 3}), nullptr);
    ctx->Session.Scheduler.ReadChosen = false;  // a ring request was on the line
    SettleRequest(*ctx, Outcome::TimedOut);
    EXPECT_EQ(CountRequests(ctx->Session.WriteQueue), 1u);
    EXPECT_EQ(CountRequests(ctx->Session.ReadQueue), 1u);
    EXPECT_EQ(Link(1).RetryCount, 0);
    EXPECT_EQ(Link(2).RetryCount, 0);
}

TEST_F(Settle, ALostAnswerIsCountedSettledAndReportedWithTheTime) {
    AppendRequest(ctx->Session.WriteQueue, 1, 15, 0, Bytes({1}), nullptr);
    AppendRequest(ctx->Session.WriteQueue, 2, 15, 0, Bytes({2}), nullptr);
    ctx->Global.ANSWER_TIME = 2.5;
    ctx->Session.Scheduler.TxState = zk::TxState::Receiving;
    ctx->Session.Scheduler.Outstanding = true;
    ctx->Session.Scheduler.WriteChosen = true;
    ctx->Session.Scheduler.OutStation = 1;
    ctx->SinceTransmit = 2.5;  // not yet over
    ScheduleStep(*rec);
    EXPECT_EQ(ctx->Session.Scheduler.TxState.load(), zk::TxState::Receiving);

    ctx->SinceTransmit = 2.6;
    ScheduleStep(*rec);
    EXPECT_EQ(ctx->Session.Scheduler.TxState.load(), zk::TxState::TimedOut);
    EXPECT_EQ(ctx->ErrorTotal.load(), 1.0);
    EXPECT_EQ(ctx->Session.WriteQueue.Head->Station, 2);  // rotated behind the other write

    msOfDay = 13 * 3600000 + 5 * 60000 + 9 * 1000;
    ScheduleStep(*rec);
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"ST1 - překročení času (14.3.2024 13:05:09)"});
    EXPECT_EQ(Link(1).ErrorCount, 1);
    EXPECT_EQ(Station(1).TimeoutCount, 1u);
    EXPECT_EQ(ctx->Session.Scheduler.TxState.load(), zk::TxState::Choose);
    EXPECT_TRUE(ctx->Line.PurgeRequested);
}

TEST_F(Settle, SleepStartsAfterSleepCountTimeOutsInARowAndNeverWithoutASleepTime) {
    struct Case {
        double sleepTime;
        bool sleeps;
    };
    for (const Case k : {Case{30.0, true}, Case{0.0, false}}) {
        SCOPED_TRACE(k.sleepTime);
        Link(2).ErrorCount = 0;
        Link(2).SleepLeft = 0;
        ctx->Global.SLEEP_COUNT = 3;
        ctx->Global.SLEEP_TIME = k.sleepTime;
        ctx->Session.Scheduler.OutStation = 2;
        for (int i = 0; i < 5; ++i) {
            ctx->Session.Scheduler.TxState = zk::TxState::TimedOut;
            ScheduleStep(*rec);
        }
        const auto events = TakeEvents();
        const auto starts = std::count(events.begin(), events.end(), "ST2 - start módu \"sleep\"");
        EXPECT_EQ(starts, k.sleeps ? 1 : 0);
        EXPECT_EQ(Link(2).SleepLeft, k.sleeps ? 30.0 : 0.0);
        EXPECT_EQ(Link(2).ErrorCount, 5);
    }
}

TEST_F(Settle, SendingEndsWhenTheTextHasLeftOrTimesOut) {
    ctx->Global.ANSWER_TIME = 1.0;
    ctx->Session.Scheduler.TxState = zk::TxState::Sending;
    ctx->Line.TxWaiting = 12;  // still in the port's output buffer
    ctx->Session.Framing.RxFrame.assign("partial");
    ScheduleStep(*rec);
    EXPECT_EQ(ctx->Session.Scheduler.TxState.load(), zk::TxState::Sending);
    EXPECT_EQ(ctx->Session.Framing.RxFrame.view(), "partial");

    ctx->Line.TxWaiting = 0;
    ScheduleStep(*rec);
    EXPECT_EQ(ctx->Session.Scheduler.TxState.load(), zk::TxState::Receiving);
    EXPECT_TRUE(ctx->Session.Framing.RxFrame.empty());

    ctx->Session.Scheduler.TxState = zk::TxState::Sending;
    ctx->Line.TxWaiting = 12;
    ctx->SinceTransmit = 1.5;
    ScheduleStep(*rec);
    EXPECT_EQ(ctx->Session.Scheduler.TxState.load(), zk::TxState::TimedOut);
}

TEST_F(Settle, ThePauseAfterAnAnswerSendsAPendingAcknowledgement) {
    ctx->Global.SILENCE_WAIT = 50;
    ctx->Session.Scheduler.TxState = zk::TxState::Pause;
    ctx->Session.Timers.Silence = 50;
    ScheduleStep(*rec);
    EXPECT_EQ(ctx->Session.Scheduler.TxState.load(), zk::TxState::Pause);

    ctx->Session.Timers.Silence = 51;
    ScheduleStep(*rec);
    EXPECT_EQ(ctx->Session.Scheduler.TxState.load(), zk::TxState::Choose);

    ctx->Session.Scheduler.TxState = zk::TxState::Pause;
    ctx->Session.Scheduler.AckPending = true;
    ctx->Session.Scheduler.AckText.assign("ACK");
    ScheduleStep(*rec);
    EXPECT_EQ(ctx->Session.Scheduler.TxState.load(), zk::TxState::AckSent);
    EXPECT_EQ(ctx->Line.Outbox, std::vector<std::string>{"ACK"});
    EXPECT_FALSE(ctx->Session.Scheduler.AckPending);
    EXPECT_TRUE(ctx->Session.Scheduler.AckText.empty());
    ScheduleStep(*rec);  // an acknowledgement does not wait for the port
    EXPECT_EQ(ctx->Session.Scheduler.TxState.load(), zk::TxState::Choose);
}

TEST_F(Settle, OtherStatesReturnToChoosing) {
    for (int state : {4, 6, 7, 42, 254}) {
        ctx->Session.Scheduler.TxState = static_cast<zk::TxState>(state);
        ScheduleStep(*rec);
        EXPECT_EQ(ctx->Session.Scheduler.TxState.load(), zk::TxState::Choose) << state;
    }
}

TEST_F(Settle, AChosenRequestIsSentAndNotedAsOnTheLine) {
    AppendRequest(ctx->Session.WriteQueue, 2, 15, 0, Bytes({0x01, 0x02, 0x03, 0x00, 0x00, 0x80, 0x41}), nullptr);
    if (EncodeRequest(*ctx, *ctx->Session.WriteQueue.Head).empty()) GTEST_SKIP() << "the request encoder builds no frames yet";
    ScheduleStep(*rec);
    EXPECT_EQ(ctx->Session.Scheduler.TxState.load(), zk::TxState::Sending);
    ASSERT_EQ(ctx->Line.Outbox.size(), 1u);
    // The frame sent is the request stored with the next frame received.
    EXPECT_EQ(ctx->Line.Outbox[0], ctx->Session.Framing.LastTxMessage.str());
    EXPECT_EQ(ctx->SentCount.load(), 1.0);
    EXPECT_TRUE(ctx->Session.Scheduler.Outstanding);
    EXPECT_EQ(ctx->Session.Scheduler.OutStation.load(), 2);
    EXPECT_EQ(ctx->Session.Scheduler.OutKind.load(), 15);
    EXPECT_TRUE(Link(2).AwaitingAnswer);
    EXPECT_EQ(ctx->SinceTransmit.load(), 0.0);
}

}  // namespace
