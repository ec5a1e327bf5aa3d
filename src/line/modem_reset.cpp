// The modem record's reset state: the parameter file's loader starts the [MODEM] group from it,
// so it stands apart from the modem's work on the line.
#include "line/modem.h"

namespace zk {

namespace {

void SetBlock(CommandBlock& b, std::string_view command, std::string_view reply, double limit) {
    b.Command.assign(command);
    b.ExpectedReply.assign(reply);
    b.Elapsed = 0.0;
    b.Limit = limit;
}

}  // namespace

void ForgetEcho(ModemRecord& m) {
    m.EchoText.clear();
    m.EchoAt = 0;
    m.EchoOpen = false;
}

void ModemReset(ModemRecord& m) {
    m.ModemInitRequest = false;
    m.ModemState = ModemState::TakeCommand;
    SetBlock(m.InitBlock, "ATX3\r", "\r\nOK\r\n", 2.0);
    SetBlock(m.DialBlock, "ATDP", "CONNECT", 60.0);
    SetBlock(m.AnswerBlock, "ATA\r", "\r\nRING\r\n", 20.0);
    SetBlock(m.HangupBlock, "~~~+++~~~ATH0\r~~", "\r\nOK\r\n", 10.0);
    m.DialSuffix.assign("\r");
    m.RingCount = 0;
    m.RingsToAnswer = 6;
    m.SinceRing = 0.0;
    m.RingTimeout = 10.0;
    m.LineConnected = false;
    m.TotalConnectedTime = 0.0;
    m.ConnectedTime = 0.0;
    m.ConnectionCount = 0;
    m.ModemReady = false;
    m.PendingText.clear();
    m.ReplyText.clear();
    m.Pausing = false;
    m.CommandQueue.clear();
    m.TerminatorTaken = false;
    ForgetEcho(m);
    m.CarrierAtConnect = false;
}

}  // namespace zk
