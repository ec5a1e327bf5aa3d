// `zkhost decode` and `zkhost tap`: single frames and modem texts explained, and a whole session
// of the driver (the library loaded by zkhost) against the simulator, decoded from zksim's trace,
// from the driver's log and through the tap: the frames agree, and the answer spoiled on purpose
// is marked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/program.h"
#include "support/temp_dir.h"
#include "wire/codec.h"
#include "zkhost/decode.h"
#include "zkhost/decode_input.h"
#include "zksim/zksim.h"

namespace {

using zkhost::DecodeEvent;
using zkhost::LineDecoder;
using zkhost::Side;

zkwire::LineDef OneStation() {
    zkwire::LineDef line;
    std::string error;
    EXPECT_TRUE(zkwire::ScanParameterText("[GLOBAL] ADDRESS 1 DEF_ANALOG_IN_ADDR 256 END\r\n"
                                          "[STATION] ADDRESS 5 RETRANSLATION 5 NAME \"ST5\"\r\nDEF_ANALOG_IN_ADDR FROM_GLOBAL\r\n"
                                          "QQ READ 2001 0 16 0 WORD\r\nQQ BIDIR 2002 0 30 0 REAL\r\nEND\r\n",
                                          line, error))
        << error;
    return line;
}

std::vector<DecodeEvent> Decode(LineDecoder& decoder, Side side, const std::string& hex) {
    std::string bytes;
    EXPECT_TRUE(zkwire::ParseHex(hex, bytes)) << hex;
    std::vector<DecodeEvent> out;
    decoder.Feed(side, bytes, -1, "", out);
    decoder.Flush(side, out);
    return out;
}

std::string Summary(const std::vector<DecodeEvent>& events) {
    std::string out;
    for (const DecodeEvent& e : events) {
        out += e.kind + (e.checkState == 2 ? "!" : "") + ":" + e.text;
        for (const std::string& item : e.items) out += " | " + item;
        out += "\n";
    }
    return out;
}

TEST(Decode, FramesAndTextsAreExplained) {
    struct Case {
        Side side;
        const char* hex;
        const char* expected;  // pieces of the summary, in order
    };
    const Case cases[] = {
        {Side::Driver, "05 07 59 01 05 01 42 03 1F",
         "request:request to station 5 \"ST5\" via 5 (from driver 1); check 1F right | B binary inputs, groups 1 2"},
        {Side::Line, "01 09 79 05 01 05 42 03 0F 01 3F",
         "answer:answer from station 5 \"ST5\" to driver 1; check 3F right | B binary inputs, groups 1 2, on: 1 2 3 4 9"},
        {Side::Line, "01 09 79 05 01 05 42 03 0F 01 65", "answer!:answer from station 5 \"ST5\" to driver 1; check 65 WRONG (should be 3F)"},
        {Side::Line, "01 04 42 01 0F 49", "answer:answer from station 1 (not in the parameter file) to driver 1 (short layout); check 49 right | B binary inputs, groups 1, on: 1 2 3 4"},
        {Side::Line, "AA BB 01 09 79 05 01 05 42 03 0F 01 3F", "unknown:2 bytes that belong to nothing\nanswer:"},
        {Side::Line, "01 07 79 05 01 05 45 05 0B", "E error report 5: connection broken"},
        {Side::Line, "01 06 59 05 01 05 48 17", "report:report from station 5 \"ST5\" to driver 1; check 17 right | H active report"},
        {Side::Line, "05 07 59 01 05 01 42 03 1F", "echo:a request to station 5 \"ST5\" carried back by the line"},
        {Side::Line, "01 07 79 05 01 05 42 03", "incomplete:incomplete frame: 8 of 9 bytes came"},
        {Side::Line, "01 0F 79 05 01 05 4E 00 01 06 43 90 00 C1 A0 00 8D",
         "N memory read at 256 (0100h), 6 bytes, analog inputs: 1=12.5 2=-3.25"},
        {Side::Driver, "41 54 44 50 31 32 33 0D", "command:modem command \"ATDP123\": dial 123 (pulse)"},
        {Side::Line, "0D 0A 52 49 4E 47 0D 0A", "ring:modem reply \"RING\""},
        {Side::Line, "0D 0A 4E 4F 20 43 41 52 52 49 45 52 0D 0A", "nocarrier:modem reply \"NO CARRIER\""},
    };
    for (const Case& c : cases) {
        LineDecoder decoder(OneStation());
        decoder.AssumeCall();
        const std::string summary = Summary(Decode(decoder, c.side, c.hex));
        EXPECT_NE(summary.find(c.expected), std::string::npos) << c.hex << "\n" << summary;
    }
}

TEST(Decode, QqAnswersAreNamedByTheirRequest) {
    LineDecoder decoder(OneStation());
    decoder.AssumeCall();
    Decode(decoder, Side::Driver, "05 0D 59 01 05 01 51 71 00 10 00 00 1E 00 7A");
    const std::string summary = Summary(Decode(decoder, Side::Line, "01 0F 79 05 01 05 51 71 E1 10 00 00 00 00 AC 41 4A"));
    EXPECT_NE(summary.find("item 0/16/0 (channel 2001 WORD) = 4321 | "
                           "  item 0/30/0 (channel 2002 REAL) = 21.5"),
              std::string::npos)
        << summary;
}

TEST(Decode, TheEchoOfACommandIsToldFromTheReply) {
    LineDecoder decoder(OneStation());
    std::string summary = Summary(Decode(decoder, Side::Driver, "41 54 5A 0D"));
    summary += Summary(Decode(decoder, Side::Line, "41 54 5A 0D 0D 0A 4F 4B 0D 0A"));
    EXPECT_NE(summary.find("echo:echo of the command \"ATZ\"\nreply:modem reply \"OK\""), std::string::npos) << summary;
}

// Decodes a trace, a capture or a log as `zkhost decode` reads it.
std::vector<DecodeEvent> DecodeFile(const std::string& file, const zkwire::LineDef& line) {
    LineDecoder decoder(line);
    std::vector<DecodeEvent> events;
    zkhost::SourceReader reader(decoder, line, [&](const DecodeEvent& e) { events.push_back(e); });
    std::string piece;
    for (char c : zktest::ReadFile(file)) {
        if (c != '\n') {
            piece += c;
            continue;
        }
        reader.Line(piece);
        piece.clear();
    }
    reader.Finish();
    return events;
}

// The frames of the events whose check byte is right (1) or wrong (2).
std::vector<std::string> Frames(const std::vector<DecodeEvent>& events, int check) {
    std::vector<std::string> out;
    for (const DecodeEvent& e : events)
        if (e.checkState == check) out.push_back(zkwire::HexText(e.bytes));
    return out;
}

// The driver, loaded by zkhost, polls the simulator's station (the first answer spoiled with a
// wrong check byte), with its log on and zksim's trace written.
class DecodeSession : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string demo = std::string(ZK_SOURCE_DIR) + "/examples/demo/demo.par";
        zksim::SimOptions options;
        std::string error;
        ASSERT_TRUE(zksim::ScanParameterFile(demo, options.line, error)) << error;
        options.dialDelayMs = 100;
        options.guardMs = 200;
        options.tracePath = dir.file("sim.trace");
        sim = std::make_unique<zksim::Simulator>(options);
        ASSERT_TRUE(sim->Start(error)) << error;
        ASSERT_TRUE(sim->SetQqLong(5, 0, 16, 0, 4321));
        zksim::Fault fault;
        fault.station = 5;
        fault.badCheck = true;
        sim->InjectFault(fault);
        text = zktest::ReadFile(demo);
        text.replace(text.find("LOG_FILE \" zkdemo.log\""), 22, "LOG_FILE \" " + dir.file("drv.log") + "\"");
        par = dir.file("site.par");
        WritePar(sim->SlavePath());
        ASSERT_TRUE(zkwire::ScanParameterFile(par, line, error)) << error;
    }
    void WritePar(const std::string& device) {
        std::string t = text;
        t.replace(t.find("DEVICE /tmp/zkdemo-modem"), 24, "DEVICE " + device);
        zktest::WriteFile(par, "$DIAGS\r\n" + t);
    }
    // Dials, asks for the binary inputs (their answer is the spoiled one) and a QQ item.
    void RunDriver() {
        const zktest::ProgramRun run = zktest::Zkhost(
            {"-e", "until modem.ready 1 20", "-e", "dial 1", "-e", "until st1.connected 1 30 stop st1.unreachable", "-e",
             "write 472 bool 1", "-e", "wait 4", "-e", "read st1.qq.1", par},
            dir);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        sim->Stop();
    }
    zktest::TempDir dir;
    std::unique_ptr<zksim::Simulator> sim;
    std::string text, par;
    zkwire::LineDef line;
};

TEST_F(DecodeSession, TheDriversLogAndTheSimulatorsTraceShowTheSameFrames) {
    RunDriver();
    const std::vector<DecodeEvent> fromTrace = DecodeFile(dir.file("sim.trace"), line);
    const std::vector<DecodeEvent> fromLog = DecodeFile(dir.file("drv.log"), line);
    const std::vector<std::string> traceFrames = Frames(fromTrace, 1);
    ASSERT_GE(traceFrames.size(), 3u) << Summary(fromTrace);
    EXPECT_EQ(traceFrames, Frames(fromLog, 1)) << Summary(fromLog);
    EXPECT_EQ(Frames(fromTrace, 2).size(), 1u) << Summary(fromTrace);
    size_t wrongInLog = 0;
    for (const DecodeEvent& e : fromLog) wrongInLog += e.checkState == 2;
    EXPECT_EQ(wrongInLog, 1u) << Summary(fromLog);
    const std::string traceText = Summary(fromTrace);
    EXPECT_NE(traceText.find("item 0/16/0 (channel 2001 WORD) = 4321"), std::string::npos) << traceText;
    EXPECT_NE(traceText.find("connect:modem reply \"CONNECT 9600\""), std::string::npos) << traceText;

    // The program gives the same, and its exit status says a check byte was wrong.
    const zktest::ProgramRun decoded = zktest::RunProgram(
        {std::string(ZK_BINARY_DIR) + "/tools/zkhost", "decode", "--par", par, dir.file("sim.trace")}, dir);
    EXPECT_EQ(decoded.status, 1) << decoded.err;
    EXPECT_NE(decoded.out.find("check 1F right"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("WRONG"), std::string::npos) << decoded.out;
}

// The tap between the driver and the simulator: what it shows and captures is what zksim
// traced, every frame and every item decoded, the spoiled answer marked.
TEST_F(DecodeSession, TheTapShowsWhatTheSimulatorTraced) {
    const std::string link = dir.file("tapped");
    const int tap = zktest::StartProgram({std::string(ZK_BINARY_DIR) + "/tools/zkhost", "tap", sim->SlavePath(), "--link",
                                          link, "--par", par, "--capture", dir.file("tap.capture")},
                                         dir, "tap");
    for (int i = 0; i < 100 && !zktest::Exists(link); ++i) usleep(50000);
    ASSERT_TRUE(zktest::Exists(link)) << zktest::FinishProgram(tap, dir, "tap", true).err;
    WritePar(link);
    RunDriver();
    const zktest::ProgramRun tapRun = zktest::FinishProgram(tap, dir, "tap", true);
    EXPECT_EQ(tapRun.status, 0) << tapRun.err;
    EXPECT_FALSE(zktest::Exists(link)) << "the tap left its link";

    const std::vector<DecodeEvent> fromTrace = DecodeFile(dir.file("sim.trace"), line);
    const std::vector<DecodeEvent> fromCapture = DecodeFile(dir.file("tap.capture"), line);
    ASSERT_GE(Frames(fromTrace, 1).size(), 3u) << Summary(fromTrace);
    EXPECT_EQ(Frames(fromCapture, 1), Frames(fromTrace, 1)) << Summary(fromCapture);
    EXPECT_EQ(Frames(fromCapture, 2), Frames(fromTrace, 2)) << Summary(fromCapture);
    EXPECT_EQ(Frames(fromCapture, 2).size(), 1u);
    EXPECT_NE(tapRun.out.find("item 0/16/0 (channel 2001 WORD) = 4321"), std::string::npos) << tapRun.out;
    EXPECT_NE(tapRun.out.find("B binary inputs, groups 1 2"), std::string::npos) << tapRun.out;
    EXPECT_NE(tapRun.out.find("WRONG"), std::string::npos) << tapRun.out;
    EXPECT_NE(tapRun.out.find("modem command \"ATDP5551234\""), std::string::npos) << tapRun.out;
}

}  // namespace
