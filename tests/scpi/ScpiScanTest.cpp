// The server's scan lists in process: channel lists through the commands that take them, the
// settings of scans, the tags of a connection's readings, on a recorded simulated port.
#include "BusTrace.h"
#include "ScpiInstrument.h"
#include "SimulatedPort.h"
#include "TestFiles.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using platform::SimulatedPort;

// The instrument on a recorded simulated port with modules 144 (its own), 148 and 48 on LPT1, put
// into its defaults as the server starts it. Time is the fixture's own: every wait moves it on.
class ScpiScan : public testing::Test {
protected:
    ScpiScan() {
        // Input A of each its own level; input B wired to its own output.
        Port.AddModule(SimulatedPort::Port::Lpt1, 144, [](double) { return 1.0; });
        Port.AddModule(SimulatedPort::Port::Lpt1, 148, [](double) { return -0.25; });
        Port.AddModule(SimulatedPort::Port::Lpt1, 48, [](double) { return 0.5; });
        Tester.ReadSettings();
        Tester.UsePort(platform::Lpt::Lpt1);
        Tester.OpenPort();
        Tester.Attach({});
        Tester.Reset();
        Port.ClearTransfers();
    }

    // Runs the messages in turn and gives their responses; a message that waits for the run gets
    // it stepped, each sample at its time, as the server steps it.
    std::string Run(const std::vector<std::string>& messages, TScpiSession* session = nullptr) {
        TScpiSession& on = session != nullptr ? *session : Session;
        std::string responses;
        for (const std::string& message : messages) {
            responses += on.Run(message);
            while (on.Waiting()) {
                // A run waiting for a trigger has nothing due: stepping it would never end it.
                if (!Instrument.NextDue()) {
                    ADD_FAILURE() << message << " waits for a run with nothing due";
                    break;
                }
                Step();
                responses += on.Resume();
            }
        }
        return responses;
    }
    // The run's next step, at its time. Within a step the clock moves on a microsecond for every
    // transfer on the bus, so that a reading's time tells how far into its scan the bus was.
    void Step() {
        if (const auto due = Instrument.NextDue())
            Seconds = std::max(Seconds, *due);
        TransfersAtStep = Port.Transfers().size();
        Stepping = true;
        Instrument.Step(Seconds);
        Stepping = false;
    }
    double Clock() const {
        return Seconds +
               (Stepping ? 1e-6 * static_cast<double>(Port.Transfers().size() - TransfersAtStep)
                         : 0.0);
    }
    // The error queue emptied, each entry whole, "|" between them.
    std::string Errors(TScpiSession* session = nullptr) {
        std::string entries;
        TScpiSession& from = session != nullptr ? *session : Session;
        for (std::string entry = from.PopError(); entry != "0,\"No error\"";
             entry = from.PopError())
            entries += (entries.empty() ? "" : "|") + entry;
        return entries;
    }

    TemporaryFolder Temporary;
    double Seconds = 0.0;
    std::size_t TransfersAtStep = 0;
    bool Stepping = false;
    SimulatedPort Port{[this] { return Seconds; }};
    TTester Tester{Port, Temporary.Path + "/korvan12-scpi"};
    TScpiInstrument Instrument{
        Tester, TScpiEnvironment{{[this] { return Clock(); },
                                  [this](double seconds) { Seconds += seconds; }, nullptr},
                                 "9.9.9"}};
    TScpiSession Session{Instrument};
};

// The settings of scans: what each command keeps and answers, and the bus it costs: a list asks
// each of its modules once (a read of the control register) and writes nothing.
TEST_F(ScpiScan, KeepsTheSettingsOfScansAndOnlyAsksTheirModules) {
    const struct {
        const char* Message;
        const char* Response;
        const char* Bus;
    } steps[] = {
        {"ROUT:SCAN?;SCAN:SIZE?", "(@);0\n", ""},
        {"ROUT:SCAN (@1441:1482);:ROUT:SCAN?;SCAN:SIZE?", "(@1441,1442,1481,1482);4\n",
         "146->244, 150->244"},
        {"ROUT:SCAN (@482,1441);:ROUT:SCAN?", "(@482,1441)\n", "50->244, 146->244"},
        {"ROUT:SCAN (@);:ROUT:SCAN?;SCAN:SIZE?", "(@);0\n", ""},
        // CONFigure: the list, and with a range each of its channels' range.
        {"CONF:VOLT 1,(@481,1442);:ROUT:SCAN?;:VOLT:RANG? (@481,482,1442,1441)",
         "(@481,1442);1.000000E+00,1.000000E+01,1.000000E+00,1.000000E+01\n",
         "50->244, 146->244, 50->244, 146->244"},
        {"CONF (@1441);:ROUT:SCAN?;:VOLT:RANG? (@481)", "(@1441);1.000000E+00\n",
         "146->244, 50->244"},
        {"SENS:VOLT:RANG 0.4,(@482);:VOLT:RANG? (@482)", "4.000000E-01\n", "50->244, 50->244"},
        // The output range held for each module, by its output channel.
        {"SOUR:VOLT:RANG 4,(@483);:SOUR:VOLT:RANG? (@483,1443)", "4.000000E+00,1.000000E+01\n",
         "50->244, 50->244, 146->244"},
        // Without a list, the program's own module as before.
        {"VOLT:RANG?;:SOUR:VOLT:RANG?", "1.000000E+01;1.000000E+01\n", ""},
        {"TRIG:COUN 3;COUN?;COUN? MAX;:TRIG:TIM 0.5;TIM?", "3;100000;5.000000E-01\n", ""},
        {"FORM:READ:CHAN ON;CHAN?;:FORM:READ:TIME 1;TIME?", "1;1\n", ""},
        // *RST clears the list, the triggers, the ranges held and the tags.
        {"*RST;:ROUT:SCAN?;:TRIG:COUN?;TIM?;:FORM:READ:CHAN?;TIME?;:VOLT:RANG? (@481)",
         "(@);1;0.000000E+00;0;0;1.000000E+01\n", "146->244"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Message);
        Port.ClearTransfers();
        EXPECT_EQ(Run({step.Message}), step.Response);
        // *RST writes its own module's defaults, as it always did: only its check is compared.
        std::string bus = TakeBus(Port);
        if (std::string_view(step.Message).starts_with("*RST"))
            bus = bus.substr(0, bus.find(','));
        EXPECT_EQ(bus, step.Bus);
    }
    EXPECT_EQ(Errors(), "");
}

// A bad list is refused whole with the standard's code and the sentence that says why, whatever
// command it came with: the list, the ranges and the module stay as they were.
TEST_F(ScpiScan, RefusesABadListWholeAndSaysWhy) {
    Run({"ROUT:SCAN (@1441)"});
    const struct {
        const char* Message;
        const char* Error;
    } cases[] = {
        {"ROUT:SCAN (@1441,)",
         "-171,\"Invalid expression;a channel list is (@...) of channel numbers and ranges a:b, "
         "separated by ','\""},
        {"ROUT:SCAN 1441", "-104,\"Data type error;a channel list (@...) expected\""},
        {"ROUT:SCAN (@2561)", "-222,\"Data out of range;the channel '2561' has the address 256, "
                              "over 255\""},
        {"ROUT:SCAN (@1451)", "-224,\"Illegal parameter value;the channel '1451' has the address "
                              "145, which is not a module address (0, 4, 8 ... 248)\""},
        {"ROUT:SCAN (@1445)", "-224,\"Illegal parameter value;the channel '1445' is no channel of "
                              "module 144: its channels end in 1 (input A), 2 (input B) and 3 "
                              "(its output)\""},
        {"ROUT:SCAN (@1441,481,1441)", "-224,\"Illegal parameter value;the channel 144A is named "
                                       "twice, as items 1 and 3 of the list\""},
        {"ROUT:SCAN (@1:2482,1441)", "-223,\"Too much data;the channel list names more than 126 "
                                     "channels, every input of a full bus\""},
        {"ROUT:SCAN (@1443:1482)", "-224,\"Illegal parameter value;the channel 1443 is an output: "
                                   "an output is named alone, never in a range\""},
        {"ROUT:SCAN (@481,1443)", "-224,\"Illegal parameter value;channel 1443 is an output: "
                                  "this command takes input channels (ADDR1, ADDR2)\""},
        {"CONF 4,(@483)", "-224,\"Illegal parameter value;channel 483 is an output: this "
                          "command takes input channels (ADDR1, ADDR2)\""},
        {"SOUR:VOLT:RANG 4,(@1441)", "-224,\"Illegal parameter value;channel 1441 is an input: "
                                     "this command takes output channels (ADDR3)\""},
        {"VOLT:RANG 4,1", "-108,\"Parameter not allowed;a second parameter is a channel list "
                          "(@...)\""},
        {"VOLT:RANG 20,(@481)", "-222,\"Data out of range;the largest range is 10 V\""},
        // A module that does not answer is named; nothing is taken from the list before it.
        {"ROUT:SCAN (@1441,481,521)", "201,\"Module not answering;no module answers at LPT1 "
                                      "address 52; nothing was taken from the list\""},
        {"CONF 1,(@1001,481,521)", "201,\"Module not answering;no module answers at LPT1 "
                                   "addresses 100 and 52; nothing was taken from the list\""},
        // A viewer's own scan takes its list as the scan list is taken, and starts nothing.
        {"INIT:YIEL 10,0,(@1441,)",
         "-171,\"Invalid expression;a channel list is (@...) of channel numbers and ranges a:b, "
         "separated by ','\""},
        {"INIT:YIEL 10,0,1441", "-104,\"Data type error;a channel list (@...) expected\""},
        {"INIT:YIEL 10,0,(@481,1443)", "-224,\"Illegal parameter value;channel 1443 is an output: "
                                       "this command takes input channels (ADDR1, ADDR2)\""},
        {"INIT:YIEL 10,0,(@1441,481,1441)", "-224,\"Illegal parameter value;the channel 144A is "
                                            "named twice, as items 1 and 3 of the list\""},
        {"INIT:YIEL 10,0,(@1441,481,521)", "201,\"Module not answering;no module answers at LPT1 "
                                           "address 52; nothing was taken from the list\""},
    };
    for (const auto& c : cases) {
        Port.ClearTransfers();
        EXPECT_EQ(Run({c.Message}), "") << c.Message;
        EXPECT_EQ(Errors(), c.Error) << c.Message;
        EXPECT_EQ(TakeWrites(Port), "") << c.Message;
        EXPECT_FALSE(Instrument.YieldingRunGoing()) << c.Message;
    }
    EXPECT_EQ(Run({"ROUT:SCAN?;:VOLT:RANG? (@481);:SOUR:VOLT:RANG? (@1443)"}),
              "(@1441);1.000000E+01;1.000000E+01\n");
    EXPECT_EQ(Errors(), "");
}

// The tags are each connection's own: the same readings in memory reach a connection that asked
// for them with their channel and time, and another without.
TEST_F(ScpiScan, TagsTheReadingsOfTheConnectionThatAskedInEachFormat) {
    TScpiSession other{Instrument};
    Port.SetInputA([](double seconds) { return seconds; }); // one volt per second
    EXPECT_EQ(Run({"FORM:READ:CHAN ON;TIME ON;:SAMP:COUN 3;TIM 0.25;:READ?"}),
              "0.000000E+00,1441,0.000000,2.488800E-01,1441,0.250000,5.002000E-01,1441,0.500000\n");
    EXPECT_EQ(Run({"FETC?"}, &other), "0.000000E+00,2.488800E-01,5.002000E-01\n");
    EXPECT_EQ(Run({"FORM:READ:TIME OFF;:FETC?"}), "0.000000E+00,1441,2.488800E-01,1441,"
                                                  "5.002000E-01,1441\n");

    // In a block the value in the format's width, then channel and time as REAL,64, in its order.
    const auto bytes = [](auto value, bool swapped) {
        std::string raw(sizeof(value), '\0');
        std::memcpy(raw.data(), &value, sizeof(value));
        if (!swapped)
            std::reverse(raw.begin(), raw.end());
        return raw;
    };
    Run({"INP B;:FORM:READ:TIME ON;:SAMP:COUN 2"});
    Seconds = 10.0;
    const std::string real32 = Run({"FORM REAL,32;:READ?"});
    EXPECT_EQ(real32, "#240" + bytes(0.0F, false) + bytes(1442.0, false) + bytes(0.0, false) +
                          bytes(0.0F, false) + bytes(1442.0, false) + bytes(0.25, false) + "\n");
    const std::string real64 = Run({"FORM REAL,64;:FORM:BORD SWAP;:FORM:READ:CHAN OFF;:FETC?"});
    EXPECT_EQ(real64, "#232" + bytes(0.0, true) + bytes(0.0, true) + bytes(0.0, true) +
                          bytes(0.25, true) + "\n");
    EXPECT_EQ(Run({"FETC?"}, &other), "#216" + bytes(0.0, true) + bytes(0.0, true) + "\n");
    EXPECT_EQ(Run({"FORM:READ:CHAN?;TIME?"}, &other), "0;0\n");
    EXPECT_EQ(Errors(), "");

    // A run of one channel whose connection asked for no tags keeps no times: a connection that
    // asks for them is told so, and is still given the one channel.
    EXPECT_EQ(Run({"FORM ASC;:SAMP:COUN 2;:READ?"}, &other), "0.000000E+00,0.000000E+00\n");
    EXPECT_EQ(Run({"FETC?"}), "");
    EXPECT_EQ(Errors(), "-230,\"Data corrupt or stale;the readings have no times: "
                        "FORMat:READing:TIME ON before INITiate\"");
    EXPECT_EQ(Run({"FORM:READ:TIME OFF;CHAN ON;:FETC?"}), "0.000000E+00,1442,0.000000E+00,1442\n");
    EXPECT_EQ(Errors(), "");
    EXPECT_EQ(Errors(&other), "");
}

// Another connection's run keeps its scan list and its triggers: the -221 rule covers them.
TEST_F(ScpiScan, AnotherConnectionsRunKeepsItsScanAndTriggers) {
    TScpiSession other{Instrument};
    Run({"ROUT:SCAN (@1441);:SAMP:COUN 5;TIM 1;:INIT"});
    ASSERT_TRUE(Instrument.RunGoing());
    const char* refused[] = {
        "ROUT:SCAN (@481)", "ROUT:SCAN (@)", "CONF (@481)",        "MEAS? (@481)",
        "TRIG:COUN 2",      "TRIG:TIM 1",    "VOLT:RANG 4,(@481)", "SOUR:VOLT:RANG 4,(@483)"};
    for (const char* message : refused) {
        EXPECT_EQ(other.Run(message), "") << message;
        const std::string error = other.PopError();
        EXPECT_EQ(error.substr(0, 5), "-221,") << message << ": " << error;
        EXPECT_EQ(Errors(&other), "") << message;
    }
    // Its queries are answered, and its own tags are its own to set.
    EXPECT_EQ(other.Run("ROUT:SCAN?;SCAN:SIZE?;:TRIG:COUN?;:FORM:READ:CHAN ON;CHAN?"),
              "(@1441);1;1;1\n");
    EXPECT_EQ(Errors(&other), "");
    // The owner may change them during its run.
    EXPECT_EQ(Run({"TRIG:COUN 2;COUN?"}), "2\n");
    EXPECT_EQ(Errors(), "");
}

// A scan visits its channels in order with a control write only where a module was last written
// other settings, its first access to a module writing the whole byte; every reading carries its
// time and channel, and a viewer follows each with its module, input and range.
TEST_F(ScpiScan, ScansThreeModulesWithTheBytesItNeedsAndTagsEachReading) {
    // Module 148's output at -2.5 V (count 2560 at 10 V): its first access writes its whole
    // control byte (the held 10 V), then the count, high byte first.
    EXPECT_EQ(Run({"SOUR:VOLT -2.5,(@1483)"}), "");
    EXPECT_EQ(TakeBus(Port), "150->244, 150<-0, 148<-10, 149<-0");
    Run({"VOLT:RANG 1,(@1442);:ROUT:SCAN (@1441,1442,481,1482);:TRIG:COUN 2;TIM 0.5"});
    EXPECT_EQ(TakeBus(Port), "146->244, 146->244, 50->244, 150->244");
    EXPECT_EQ(Run({"DATA:TIM ON;:FORM:READ:CHAN ON;TIME ON;:READ?"}),
              // 1 V at 10 V, 0 V at 1 V, 0.5 V at 10 V, -2.49856 V (148's output) at 10 V.
              "1.000400E+00,1441,0.000000,0.000000E+00,1442,0.000027,5.002000E-01,481,0.000054,"
              "-2.498560E+00,1482,0.000081,"
              "1.000400E+00,1441,0.500006,0.000000E+00,1442,0.500033,5.002000E-01,481,0.500054,"
              "-2.498560E+00,1482,0.500075\n");
    // Scan 1: 144 was last written its reset (A, 10 V), so 1441 needs no write; 1442 needs B at
    // 1 V; 48 was never written; 148 needs input B. Scan 2: 144 back to A at 10 V, then B at 1 V
    // again; 48 and 148 keep theirs.
    EXPECT_EQ(TakeBus(Port),
              "146->244, 145->65, 144->154, 146<-5, 146->244, 145->64, 144->0, "
              "50<-0, 50->244, 49->64, 48->205, 150<-1, 150->244, 149->4, 148->0, "
              "146<-0, 146->244, 145->65, 144->154, 146<-5, 146->244, 145->64, 144->0, "
              "50->244, 49->64, 48->205, 150->244, 149->4, 148->0");
    EXPECT_EQ(Errors(), "");
    // The tester's own module is left as the scan left it; the others' outputs untouched.
    EXPECT_EQ(Run({"INP?;:VOLT:RANG?;:SOUR:VOLT:RANG?;:ROUT:SCAN:SIZE?;:DATA:POIN?"}),
              "B;1.000000E+00;1.000000E+01;4;8\n");
    EXPECT_EQ(Port.State(1).OutputCount, 2560);
    EXPECT_EQ(Port.State(2).OutputCount, 2048);

    // A viewer follows every reading of the scan with its module, input and range.
    TScpiSession viewer{Instrument};
    EXPECT_EQ(viewer.Run("DATA:FOLL? 0,4"),
              "0,0.500000,1,5.000000E-01,1,4,0.000000,1.000400E+00,144,A,10,0.000027,0.000000E+00,"
              "144,B,1,0.000054,5.002000E-01,48,A,10,0.000081,-2.498560E+00,148,B,10\n");

    // The owner takes readings out with their tags; what stays keeps its own.
    EXPECT_EQ(Run({"FORM:READ:TIME OFF;:DATA:REM? 3"}),
              "1.000400E+00,1441,0.000000E+00,1442,5.002000E-01,481\n");
    EXPECT_EQ(Run({"FORM:READ:TIME ON;:DATA:REM? 2;:DATA:POIN?"}),
              "-2.498560E+00,1482,0.000081,1.000400E+00,1441,0.500006;3\n");
    EXPECT_EQ(Run({"DATA:REM:TIM? 1"}), "0.500033,0.000000E+00\n");
    EXPECT_EQ(Run({"FETC?"}), "5.002000E-01,481,0.500054,-2.498560E+00,1482,0.500075\n");
    EXPECT_EQ(Errors(), "");
}

// A viewer's own run scans the channels it names, each reading followed with its channel, and
// leaves the program's scan list, readings and status alone; another connection's setting ends it,
// the viewer's own does not.
TEST_F(ScpiScan, AViewersOwnScanLeavesTheScanListAndGivesWayToSettings) {
    Run({"ROUT:SCAN (@1441)"});
    TScpiSession viewer{Instrument};
    Port.ClearTransfers();
    EXPECT_EQ(Run({"INIT:YIEL 3,0.5,(@1442,481)"}, &viewer), "");
    EXPECT_EQ(Errors(&viewer), "");
    // The list's modules asked once each, nothing written yet.
    EXPECT_EQ(TakeBus(Port), "146->244, 50->244");
    ASSERT_TRUE(Instrument.YieldingRunGoing());
    Step();
    Step();
    // Scan 1: 144 to input B (its output, 0 V) at 10 V, then 48 written whole for the first time
    // (input A, 0.5 V). Scan 2: both keep what they were written.
    EXPECT_EQ(TakeBus(Port), "146<-1, 146->244, 145->64, 144->0, "
                             "50<-0, 50->244, 49->64, 48->205, "
                             "146->244, 145->64, 144->0, 50->244, 49->64, 48->205");
    EXPECT_EQ(Run({"DATA:FOLL? 0"}, &viewer),
              // Each reading's time: the clock moves a microsecond for every transfer before it.
              "1,0.500000,1,5.000000E-01,1,4,0.000006,0.000000E+00,144,B,10,0.000033,5.002000E-01,"
              "48,A,10,0.500000,0.000000E+00,144,B,10,0.500021,5.002000E-01,48,A,10\n");
    // Nothing of the program's changed: its scan list, its memory, its status.
    EXPECT_EQ(Run({"ROUT:SCAN?;SCAN:SIZE?;:DATA:POIN?;:STAT:OPER:COND?"}), "(@1441);1;0;0\n");
    EXPECT_EQ(Errors(), "");
    // The viewer's own setting leaves its run going; the program's ends it, and is taken.
    EXPECT_EQ(Run({"VOLT:RANG 4,(@1442)"}, &viewer), "");
    EXPECT_TRUE(Instrument.YieldingRunGoing());
    Port.ClearTransfers();
    EXPECT_EQ(Run({"ROUT:SCAN (@481);:ROUT:SCAN?;:INP?;:VOLT:RANG?"}), "(@481);A;1.000000E+01\n");
    EXPECT_FALSE(Instrument.YieldingRunGoing());
    // The server's own input given back (A at 10 V) before the program's command takes the bus.
    EXPECT_EQ(TakeBus(Port), "146<-0, 50->244");
    EXPECT_EQ(Errors(), "");
    EXPECT_EQ(Errors(&viewer), "");
}

// A run of scans holds at most the readings of a run of samples; MEASure? with a list is CONFigure
// and READ?.
TEST_F(ScpiScan, MeasuresAListAndBoundsTheRun) {
    EXPECT_EQ(Run({"MEAS? 0.4,(@481,1441)"}), "9.900000E+37,9.900000E+37\n");
    EXPECT_EQ(Run({"ROUT:SCAN?;:VOLT:RANG? (@481,1441,1442)"}),
              "(@481,1441);4.000000E-01,4.000000E-01,1.000000E+01\n");
    EXPECT_EQ(Run({"MEAS:VOLT? (@1481)"}), "-2.488800E-01\n");
    EXPECT_EQ(Errors(), "");
    Port.ClearTransfers();
    EXPECT_EQ(Run({"ROUT:SCAN (@1441,481);:TRIG:COUN 50001;:INIT", "READ?"}), "");
    EXPECT_EQ(Errors(), "-221,\"Settings conflict;50001 scans of 2 channels are 100002 readings, "
                        "more than the 100000 of a run\"|-221,\"Settings conflict;50001 scans of 2 "
                        "channels are 100002 readings, more than the 100000 of a run\"");
    EXPECT_FALSE(Instrument.RunGoing());
    EXPECT_EQ(TakeWrites(Port), "");
    EXPECT_EQ(Run({"TRIG:COUN 50000;:INIT;:DATA:POIN?", "ABOR"}), "0\n");
    EXPECT_EQ(Errors(), "");
}

// TRIGger:SOURce BUS: each scan waits for a *TRG, from any connection; the run goes meanwhile.
TEST_F(ScpiScan, ScansOnEachTriggerFromTheBus) {
    TScpiSession other{Instrument};
    Run({"ROUT:SCAN (@481,1482);:TRIG:SOUR BUS;COUN 2;:FORM:READ:TIME ON"});
    Port.ClearTransfers();
    Seconds = 10.0;
    EXPECT_EQ(Run({"INIT;:STAT:OPER:COND?"}), "16\n");
    EXPECT_TRUE(Instrument.RunGoing());
    EXPECT_EQ(Instrument.NextDue(), std::nullopt);
    EXPECT_EQ(other.Run("TRIG:SOUR IMM;:ROUT:SCAN (@481)"), "");
    EXPECT_EQ(Errors(&other).substr(0, 5), "-221,");
    EXPECT_EQ(TakeBus(Port), "");
    Seconds = 12.0;
    EXPECT_EQ(other.Run("*TRG"), "");
    Step();
    EXPECT_EQ(TakeBus(Port), "50<-0, 50->244, 49->64, 48->205, 150<-1, 150->244, 149->64, 148->0");
    EXPECT_EQ(Run({"DATA:POIN?;:STAT:OPER:COND?"}), "2;16\n");
    Seconds = 20.0;
    EXPECT_EQ(Run({"*TRG;:FETC?"}),
              "5.002000E-01,2.000006,0.000000E+00,2.000033,5.002000E-01,10.000000,0.000000E+00,"
              "10.000021\n");
    EXPECT_FALSE(Instrument.RunGoing());
    EXPECT_EQ(Run({"*TRG"}), "");
    EXPECT_EQ(Errors(),
              "-211,\"Trigger ignored;no run of scans waits for a trigger (TRIGger:SOURce "
              "BUS, then INITiate)\"");
    EXPECT_EQ(Errors(&other), "");
}

// What the server wrote to the modules of one port says nothing of the other's: the first scan on
// the other port writes each module's whole control byte.
TEST_F(ScpiScan, ScansOnAnotherPortWriteEachModuleWhole) {
    Port.AddModule(SimulatedPort::Port::Lpt2, 144, [](double) { return 1.0; });
    Run({"ROUT:SCAN (@1441);:READ?"});
    Port.ClearTransfers();
    EXPECT_EQ(Run({"SYST:MOD:PORT LPT2;:ROUT:SCAN (@1441);:READ?"}), "1.000400E+00\n");
    EXPECT_EQ(TakeBus(Port),
              "LPT2:146->244, LPT2:146<-0, LPT2:146->244, LPT2:145->65, LPT2:144->154");
    EXPECT_EQ(Run({"READ?"}), "1.000400E+00\n");
    EXPECT_EQ(TakeBus(Port), "LPT2:146->244, LPT2:145->65, LPT2:144->154");
    EXPECT_EQ(Errors(), "");
}

// SOURce:VOLTage with output channels: each module at its held range, checked whole first.
TEST_F(ScpiScan, SetsTheOutputsOfTheModulesNamed) {
    const struct {
        const char* Message;
        const char* Bus;
        const char* Error;
    } steps[] = {
        // The held range of 48 is 4 V: 1 V is count 2048 - 512, written after its first access
        // writes the whole control byte; 144's own range is 10 V: count 2048 - 205.
        {"SOUR:VOLT:RANG 4,(@483);:SOUR:VOLT 1,(@483,1443)",
         "50->244, 50->244, 146->244, 50<-8, 48<-6, 49<-0, 144<-7, 145<-51", ""},
        // Known now: only the counts.
        {"SOUR:VOLT -1,(@483)", "50->244, 48<-10, 49<-0", ""},
        // 5 V is beyond 48's 4 V range: nothing is written anywhere.
        {"SOUR:VOLT 5,(@1443,483)", "146->244, 50->244",
         "-222,\"Data out of range;channel 483: 5.0000 V is outside the 4 V output range, "
         "-3.9978 V to 3.9997 V\""},
        {"SOUR:VOLT 1,(@481)", "",
         "-224,\"Illegal parameter value;channel 481 is an input: this command takes output "
         "channels (ADDR3)\""},
        // A new held range: the next write keeps the input and its range, with the new output
        // range.
        {"SOUR:VOLT:RANG 1,(@483);:SOUR:VOLT 0,(@483)", "50->244, 50->244, 50<-16, 48<-8, 49<-0",
         ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Message);
        Port.ClearTransfers();
        EXPECT_EQ(Run({step.Message}), "");
        EXPECT_EQ(TakeBus(Port), step.Bus);
        EXPECT_EQ(Errors(), step.Error);
    }
    EXPECT_EQ(Run({"SOUR:VOLT?;:SOUR:VOLT:RANG? (@483,1443)"}),
              "1.000400E+00;1.000000E+00,1.000000E+01\n");
}

} // namespace
