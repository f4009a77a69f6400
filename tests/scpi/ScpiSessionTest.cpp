#include "BusTrace.h"
#include "ScpiInstrument.h"
#include "SimulatedPort.h"
#include "TestFiles.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace {

using platform::SimulatedPort;

// The instrument in process on a recorded simulated port with one module at LPT1, address 144, put
// into its defaults as the server starts it. Time is the fixture's own: every wait moves it on.
class ScpiSession : public testing::Test {
protected:
    ScpiSession() {
        Port.AddModule(SimulatedPort::Port::Lpt1, 144);
        Tester.ReadSettings();
        Tester.UsePort(platform::Lpt::Lpt1);
        Tester.OpenPort();
        Tester.Attach({});
        Tester.Reset();
        Port.ClearTransfers();
    }

    // Runs the messages in turn and gives their responses, one after another. A message that
    // waits for the run of samples gets it stepped, as the server steps it, each sample at its
    // time.
    std::string Run(const std::vector<std::string>& messages, TScpiSession* session = nullptr) {
        TScpiSession& on = session != nullptr ? *session : Session;
        std::string responses;
        for (const std::string& message : messages) {
            responses += on.Run(message);
            while (on.Waiting()) {
                StepRun();
                responses += on.Resume();
            }
        }
        return responses;
    }
    // One sample of the run, at its time.
    void StepRun() {
        if (const auto due = Instrument.NextDue())
            Seconds = std::max(Seconds, *due);
        Instrument.Step(Seconds);
    }
    // Empties the error queue, as SYSTem:ERRor? would, into "code;code".
    std::string Errors(TScpiSession* session = nullptr) {
        std::string codes;
        TScpiSession& from = session != nullptr ? *session : Session;
        for (std::string entry = from.PopError(); entry != "0,\"No error\"";
             entry = from.PopError())
            codes += (codes.empty() ? "" : ";") + entry.substr(0, entry.find(','));
        return codes;
    }

    TemporaryFolder Temporary;
    double Seconds = 0.0;
    SimulatedPort Port{[this] { return Seconds; }};
    TTester Tester{Port, Temporary.Path + "/korvan12-scpi"};
    TScpiInstrument Instrument{
        Tester, TScpiEnvironment{{[this] { return Seconds; },
                                  [this](double seconds) { Seconds += seconds; }, nullptr},
                                 "9.9.9"}};
    TScpiSession Session{Instrument};
};

TEST_F(ScpiSession, AnswersEachMessageAndQueuesItsErrors) {
    Port.SetInputA([](double) { return 1.0; });
    const struct {
        std::vector<std::string> Messages;
        const char* Responses;
        const char* Errors;
    } cases[] = {
        {{"*IDN?"}, "KORVAN,KORVAN-12,0,9.9.9\n", ""},
        {{"*idn?;*OPC?", "syst:vers?"}, "KORVAN,KORVAN-12,0,9.9.9;1\n1999.0\n", ""},
        {{"*RST"}, "", ""},
        // Input A at 1 V, half an input count is 2.44 mV at 10 V.
        {{"MEAS?", "MEAS:VOLT:DC? 4", "VOLT:RANG?", "MEAS:VOLT? 1"},
         "1.000400E+00\n9.999360E-01\n4.000000E+00\n9.900000E+37\n",
         ""},
        // Over range (1 V is beyond 0.9992 V) reads as SCPI's overflow value.
        {{"MEAS:COUN?", "MEAS:VOLT? 0.4;:MEAS:COUN?"},
         "410,1,0,244\n9.900000E+37;4095,1,1,244\n",
         ""},
        // The output, read back on input B; MIN and MAX are its ends.
        {{"SOUR:VOLT 1.5;:INP B;:MEAS?", "INP?;:SOUR:VOLT?;COUN?"},
         "1.498160E+00\nB;1.498160E+00;1741\n",
         ""},
        {{"SOUR:VOLT? MIN;VOLT? MAX;VOLT:RANG 1;RANG?;:SOUR:VOLT? MAX"},
         "-9.989360E+00;9.994240E+00;1.000000E+00;9.994240E-01\n",
         ""},
        {{"SOUR:VOLT MIN;COUN?", "SOUR:VOLT DEF;COUN?", "SOUR:COUN 100;COUN?"},
         "4095\n2048\n100\n",
         ""},
        {{"VOLT:RANG 0.5;RANG?;:SENS:VOLT:DC:RANG:UPP 4.0;UPP?;:VOLT:RANG? MIN"},
         "1.000000E+00;4.000000E+00;4.000000E-01\n",
         ""},
        {{"SAMP:COUN 3;COUN?;:SAMP:TIM 0.25;TIM?;:FORM?;:FORM:BORD?"},
         "3;2.500000E-01;ASC,0;NORM\n",
         ""},
        // Parameter faults: the command is not run, the query answers nothing.
        {{"SOUR:VOLT 11", "SOUR:VOLT FOO", "SOUR:VOLT 'x'", "SOUR:VOLT", "*IDN? 1"},
         "",
         "-222;-224;-104;-109;-108"},
        {{"VOLT:RANG 10.5", "SOUR:COUN 4096", "SAMP:COUN 0", "SAMP:TIM -1", "*ESE 256"},
         "",
         "-222;-222;-222;-222;-222"},
        {{"FORM:DATA REAL,16", "FORM INT", "INP C", "SYST:MOD:PORT LPT3", "SOUR:VOLT? FOO"},
         "",
         "-224;-224;-224;-224;-224"},
        // A command error ends the message; what ran before it answers.
        {{"*OPC?;FOO:BAR?;*IDN?", "MEAS:;*IDN?", "MEAS?:VOLT?"}, "1\n", "-113;-102;-102"},
        {{"SOUR:VOLT 1;RANG 4"}, "", "-113"}, // RANG continues from SOUR: SOUR:RANG is no header
        {{"X 1.5V"}, "", "-131"},
        // Rounded to whole numbers as 488.2 has it.
        {{"SAMP:COUN 2.6;COUN?", "*ESE #H24;*ESE?"}, "3\n36\n", ""},
    };
    for (const auto& c : cases) {
        std::string messages;
        for (const auto& message : c.Messages)
            messages += message + " | ";
        EXPECT_EQ(Run(c.Messages), c.Responses) << messages;
        EXPECT_EQ(Errors(), c.Errors) << messages;
        Run({"*RST"});
    }
}

TEST_F(ScpiSession, KeepsTheStatusRegistersAndTheErrorQueueOf488) {
    // An error sets its event bit and the queue bit; *ESE lets it through to the summary bit,
    // *SRE to the service bit.
    EXPECT_EQ(Run({"*STB?"}), "0\n");
    Run({"FOO"});
    EXPECT_EQ(Run({"*STB?"}), "4\n");
    EXPECT_EQ(Run({"*ESE 32;*SRE 32;*STB?"}), "100\n");
    EXPECT_EQ(Run({"*ESR?;*ESR?"}), "32;0\n");
    EXPECT_EQ(Run({"SYST:ERR:COUN?;:SYST:ERR?;:SYST:ERR:NEXT?"}),
              "1;-113,\"Undefined header;FOO\";0,\"No error\"\n");
    // One bit per class: command, execution, device, query.
    Run({"SOUR:VOLT 99"});
    Run({"SYST:MOD:ADDR 200;:SOUR:VOLT 1"});
    EXPECT_EQ(Run({"*ESR?"}), std::to_string(0x10 | 0x08) + '\n');
    EXPECT_EQ(Run({"*OPC;*ESR?"}), "1\n");
    // A response already in this message makes the message-available bit.
    EXPECT_EQ(Run({"*SRE 0;*ESE 0;*CLS;*IDN?;*STB?"}), "KORVAN,KORVAN-12,0,9.9.9;16\n");
    EXPECT_EQ(Session.Run("*STB?", true), "16\n");
    // Sixteen entries at most; the last one says the queue overflowed, the first ones stay.
    for (int i = 0; i < 20; ++i)
        Run({"SOUR:VOLT 99"});
    EXPECT_EQ(Run({"SYST:ERR:COUN?"}), "16\n");
    EXPECT_EQ(Errors(), "-222;-222;-222;-222;-222;-222;-222;-222;-222;-222;-222;-222;-222;-222;"
                        "-222;-350");
    EXPECT_EQ(Run({"*SRE 255;*SRE?"}), "191\n"); // bit 6 cannot be enabled
}

TEST_F(ScpiSession, MakesOnlyTheTestersRegisterAccesses) {
    const struct {
        const char* Message;
        const char* Bus;
    } cases[] = {
        {"SOUR:VOLT:RANG 4", "146->244, 146<-8, 144<-8, 145<-0"},
        {"VOLT:RANG 1", "146->244, 146<-12"},
        {"INP B", "146->244, 146<-13"},
        {"SOUR:COUN 100", "146->244, 144<-0, 145<-100"},
        {"MEAS?", "146->244, 145->64, 144->0"},
        {"SOUR:VOLT?;:INP?;:VOLT:RANG?;:SAMP:COUN 2;:FORM REAL", ""},
        {"*RST", "146->244, 146<-5, 144<-0, 145<-100, 146<-5, 144<-0, 145<-100, 146<-1, 146<-1, "
                 "146<-0, 146<-0, 144<-8, 145<-0"},
    };
    Port.SetInputB([](double, double) { return 0.0; });
    for (const auto& c : cases) {
        Run({c.Message});
        EXPECT_EQ(TakeBus(Port), c.Bus) << c.Message;
    }
    EXPECT_EQ(Errors(), "");
}

TEST_F(ScpiSession, ReportsAMissingModuleAndWritesNothing) {
    EXPECT_EQ(Run({"SYST:MOD:ADDR 200;ADDR?"}), "200\n");
    Port.ClearTransfers();
    EXPECT_EQ(Run({"SOUR:VOLT 1", "INP B", "*RST"}), "");
    EXPECT_EQ(TakeWrites(Port), "");
    EXPECT_EQ(Run({"MEAS?", "SAMP:COUN 2;:READ?"}), "9.910000E+37\n9.910000E+37,9.910000E+37\n");
    const std::string first = Session.PopError();
    EXPECT_EQ(first,
              "201,\"Module not answering;no module answers at LPT1 address 200 (identification "
              "byte 255, not 244)\"");
    EXPECT_EQ(Errors(), "201;201;201;201");
    EXPECT_EQ(Port.State(0).OutputCount, 2048);
}

TEST_F(ScpiSession, ReadsARunOfSamplesOnItsScheduleInEachFormat) {
    Port.SetInputA([](double seconds) { return seconds; }); // one volt per second
    EXPECT_EQ(Run({"SAMP:COUN 4;TIM 0.5;:READ?"}),
              "0.000000E+00,5.002000E-01,1.000400E+00,1.500600E+00\n");
    EXPECT_DOUBLE_EQ(Seconds, 1.5);

    const auto block = [](const std::string& response, std::size_t width, bool swapped) {
        // "#<digits><length><bytes>\n", the values decoded.
        EXPECT_EQ(response.front(), '#');
        const std::size_t digits = static_cast<std::size_t>(response[1] - '0');
        const std::size_t length = std::stoul(response.substr(2, digits));
        EXPECT_EQ(response.size(), 2 + digits + length + 1);
        EXPECT_EQ(response.back(), '\n');
        std::vector<double> values;
        for (std::size_t at = 2 + digits; at + width <= 2 + digits + length; at += width) {
            std::string bytes = response.substr(at, width);
            if (!swapped)
                std::reverse(bytes.begin(), bytes.end());
            if (width == 4) {
                float value = 0;
                std::memcpy(&value, bytes.data(), 4);
                values.push_back(value);
            } else {
                double value = 0;
                std::memcpy(&value, bytes.data(), 8);
                values.push_back(value);
            }
        }
        return values;
    };
    Seconds = 0.0;
    const std::string real32 = Run({"FORM REAL,32;:SAMP:TIM 0;:READ?"});
    EXPECT_EQ(real32.substr(0, 4), "#216");
    EXPECT_EQ(block(real32, 4, false), (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
    Seconds = 1.0;
    const std::string real64 = Run({"FORM REAL,64;:FORM:BORD SWAP;:SAMP:COUN 2;:READ?"});
    EXPECT_EQ(real64.substr(0, 4), "#216");
    EXPECT_EQ(block(real64, 8, true), (std::vector<double>{1.0004, 1.0004}));
    Port.SetInputA([](double) { return 20.0; });
    EXPECT_EQ(block(Run({"FORM REAL;:READ?"}), 4, true),
              (std::vector<double>{static_cast<double>(9.9e37F), static_cast<double>(9.9e37F)}));
    EXPECT_EQ(Errors(), "");
}

TEST_F(ScpiSession, SelfTestsTheLoopbackAndSaysWhyItFails) {
    Run({"SOUR:VOLT 2;:INP B;:SAMP:COUN 7"});
    EXPECT_EQ(Run({"*TST?"}), "0\n");
    EXPECT_EQ(Errors(), "");
    // The module is left at its defaults; the server's own settings stay.
    EXPECT_EQ(Port.State(0).ControlByte, 0);
    EXPECT_EQ(Run({"SOUR:COUN?;:INP?;:SAMP:COUN?"}), "2048;A;7\n");

    Port.SetInputB([](double, double) { return 0.0; }); // the loopback wire is missing
    EXPECT_EQ(Run({"*TST?"}), "1\n");
    const std::string error = Session.PopError();
    EXPECT_EQ(error.rfind("202,\"Self-test failed;10 V: ", 0), 0U) << error;
}

TEST_F(ScpiSession, ListsEveryModuleOnBothPortsAndKeepsItsOwn) {
    EXPECT_EQ(Run({"SYST:MOD:CAT?"}), "\"LPT1,144\"\n");
    Port.AddModule(SimulatedPort::Port::Lpt2, 8);
    EXPECT_EQ(Run({"SYST:MOD:CAT?;PORT?;ADDR?"}), "\"LPT1,144\",\"LPT2,8\";LPT1;144\n");
    EXPECT_EQ(Run({"SYST:MOD:PORT LPT2;ADDR 8;:MEAS:COUN?"}), "0,1,0,244\n");
    EXPECT_EQ(Run({"SYST:MOD:ADDR 4;:SYST:MOD:CAT?"}), "\"LPT1,144\",\"LPT2,8\"\n");
}

TEST_F(ScpiSession, SharesTheSettingsButNotTheErrorsOrStatus) {
    TScpiSession other(Instrument);
    Run({"SAMP:COUN 5;:FORM REAL,64;:FOO"});
    EXPECT_EQ(Run({"SAMP:COUN?;:FORM?;*ESR?"}, &other), "5;REAL,64;0\n");
    EXPECT_EQ(Errors(&other), "");
    EXPECT_EQ(Errors(), "-113");
}

// SCPI's STATus registers: conditions of the instrument, events latched per connection on the
// rising edge, enables summarised in the status byte, cleared by *CLS and the event queries,
// enables zeroed by STAT:PRES.
TEST_F(ScpiSession, StatusRegistersLatchEnableAndSummarise) {
    TScpiSession other{Instrument};
    // 1 V on input A: within the 10 V range, over the 1 V one.
    Port.SetInputA([](double) { return 1.0; });
    const struct {
        const char* Message;
        const char* Response;
        const char* OtherQuery; // then asked on another connection
        const char* OtherResponse;
    } steps[] = {
        {"*RST;*CLS;STAT:PRES", "", "STAT:QUES?;:STAT:OPER?", "0;0\n"},
        {"STAT:QUES:COND?;:STAT:QUES?;:STAT:OPER?;:STAT:OPER:COND?", "0;0;0;0\n", "", ""},
        {"STAT:QUES:ENAB 1;ENAB?;:STAT:OPER:ENAB 16;ENAB?;*STB?", "1;16;16\n",
         "STAT:QUES:ENAB?;:STAT:OPER:ENAB?;*STB?", "0;0;16\n"},
        // An overrange reading: the condition, and the event on both connections.
        {"MEAS? 1;:STAT:QUES:COND?;*STB?", "9.900000E+37;1;24\n", "STAT:QUES:COND?;*STB?",
         "1;16\n"},
        // A run of samples: measuring while it goes, an event of both connections after it.
        {"SAMP:COUN 2;:READ?;:STAT:OPER:COND?;*STB?", "9.900000E+37,9.900000E+37;0;152\n",
         "STAT:OPER:COND?;*STB?", "0;16\n"},
        {"STAT:QUES?;:STAT:QUES?;:STAT:OPER?;*STB?", "1;0;16;16\n",
         "STAT:QUES?;:STAT:QUES?;:STAT:OPER?;*STB?", "1;0;16;16\n"},
        // Back in range: the condition clears, and no event comes of it.
        {"VOLT:RANG 10;:MEAS?;:STAT:QUES:COND?;:STAT:QUES?", "1.000400E+00;0;0\n",
         "STAT:QUES:COND?;:STAT:QUES?", "0;0\n"},
        {"STAT:PRES;:STAT:QUES:ENAB?;:STAT:OPER:ENAB?", "0;0\n", "", ""},
        // The largest enable value is 32767: bit 15 is never set.
        {"STAT:QUES:ENAB 32768", "", "", ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Message);
        EXPECT_EQ(Run({step.Message}), step.Response);
        if (*step.OtherQuery != '\0') {
            EXPECT_EQ(other.Run(step.OtherQuery), step.OtherResponse);
        }
    }
    EXPECT_EQ(Errors(), "-222");
    EXPECT_EQ(Errors(&other), "");
    // *CLS clears this connection's events only.
    Run({"MEAS? 1"});
    Run({"*CLS"});
    EXPECT_EQ(Run({"STAT:QUES?"}), "0\n");
    EXPECT_EQ(other.Run("STAT:QUES?"), "1\n");
}

// Every numeric setting's query answers its MINimum, MAXimum and DEFault, and leaves the setting.
TEST_F(ScpiSession, NumericQueriesAnswerTheirLimits) {
    const struct {
        const char* Query;
        const char* Answers; // MIN;MAX;DEF;the setting
    } cases[] = {
        {"SAMP:COUN?", "1;100000;1;1\n"},
        {"SAMP:TIM?", "0.000000E+00;3.600000E+03;0.000000E+00;0.000000E+00\n"},
        {"SOUR:COUN?", "0;4095;2048;2048\n"},
        {"SYST:MOD:ADDR?", "0;255;144;144\n"},
        {"VOLT:RANG?", "4.000000E-01;1.000000E+01;1.000000E+01;1.000000E+01\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Query);
        const std::string q = c.Query;
        EXPECT_EQ(Run({q + " MIN;:" + q + " MAX;:" + q + " DEF;:" + q}), c.Answers);
        Run({q + " 7"});
        EXPECT_EQ(Errors(), "-224");
    }
    EXPECT_EQ(TakeBus(Port), "");
}

// A run in the background: started, read while it goes, waited for, fetched, aborted from any
// connection, ended with its connection; another connection's settings are refused meanwhile.
TEST_F(ScpiSession, ARunGoesOnBetweenMessages) {
    TScpiSession other{Instrument};
    Port.SetInputA([](double) { return 1.0; });
    EXPECT_EQ(Run({"FETC?"}), "");
    EXPECT_EQ(Errors(), "-230");

    EXPECT_EQ(Run({"SAMP:COUN 4;TIM 0.5;:INIT;:STAT:OPER:COND?;:DATA:POIN?"}), "16;0\n");
    EXPECT_TRUE(Instrument.RunGoing());
    // Another connection: queries answered, a measurement between two samples, settings refused.
    EXPECT_EQ(other.Run("SAMP:COUN?;:STAT:OPER:COND?;:MEAS?"), "4;16;1.000400E+00\n");
    EXPECT_EQ(other.Run("SOUR:COUN 100;:INP B;:MEAS? 1;:READ?;:INIT;*RST"), "");
    EXPECT_EQ(Errors(&other), "-221;-221;-221;-221;-213;-221");
    EXPECT_EQ(Port.State(0).OutputCount, 2048);
    EXPECT_EQ(Port.State(0).ControlByte, 0);
    // The owner may step the output while its run goes.
    EXPECT_EQ(Session.Run("SOUR:COUN 100;COUN?"), "100\n");

    StepRun();
    StepRun();
    EXPECT_EQ(other.Run("DATA:POIN?"), "2\n");
    // Another connection reads the run's readings, never takes them: its owner does.
    EXPECT_EQ(other.Run("DATA:REM? 1;:DATA:REM:TIM? 1;:DATA:POIN?"), "2\n");
    EXPECT_EQ(Errors(&other), "-221;-221");
    EXPECT_EQ(Session.Run("DATA:REM? 1;:DATA:POIN?"), "1.000400E+00;1\n");
    EXPECT_EQ(Session.Run("DATA:REM? 5"), "");
    EXPECT_EQ(Errors(), "-222");
    // FETCh? and *OPC? wait for the end, and so does the rest of their message.
    EXPECT_EQ(other.Run("*OPC;*OPC?;*ESR?"), "");
    EXPECT_TRUE(other.Waiting());
    EXPECT_EQ(Session.Run("FETC?"), "");
    StepRun();
    EXPECT_EQ(other.Resume(), "");
    StepRun();
    EXPECT_FALSE(Instrument.RunGoing());
    EXPECT_EQ(Session.Resume(), "1.000400E+00,1.000400E+00,1.000400E+00\n");
    // Its -222 above is an execution error: bit 4 beside operation complete.
    EXPECT_EQ(other.Resume(), "1;17\n");
    EXPECT_EQ(Run({"STAT:OPER:COND?;:STAT:OPER?"}), "0;16\n");
    // The samples kept to their schedule.
    EXPECT_DOUBLE_EQ(Seconds, 1.5);

    // ABORt from any connection; the readings taken stay.
    Run({"SAMP:COUN 100;:INIT"});
    StepRun();
    other.Run("ABOR");
    EXPECT_FALSE(Instrument.RunGoing());
    EXPECT_EQ(Run({"DATA:POIN?;:FETC?"}), "1;1.000400E+00\n");
    // Once DATA:REMove? took them, FETCh? has none to give and says so; a binary block may be
    // empty.
    EXPECT_EQ(Run({"DATA:REM? 1;:FETC?"}), "1.000400E+00\n");
    EXPECT_EQ(Errors(), "-230");
    EXPECT_EQ(Run({"FORM REAL;:FETC?;:FORM ASC"}), "#10\n");

    // *RST of the connection that started it ends it too.
    Run({"SAMP:COUN 100;:INIT"});
    Run({"*RST"});
    EXPECT_FALSE(Instrument.RunGoing());
    EXPECT_EQ(Run({"SAMP:COUN?"}), "1\n");

    // A run ends with the connection that started it.
    {
        TScpiSession gone{Instrument};
        gone.Run("INIT");
        EXPECT_TRUE(Instrument.RunGoing());
    }
    EXPECT_FALSE(Instrument.RunGoing());
    EXPECT_EQ(Errors(), "");
}

// The readings with the times they were taken: on schedule, a late one as late as it was, an
// overrange with its side; taken out of memory as DATA:REMove? takes them.
TEST_F(ScpiSession, RemovesReadingsWithTheTimesTheyWereTaken) {
    Port.SetInputA([](double t) { return t < 0.7 ? 1.0 : -20.0; });
    // Only a run that keeps them has times: a run costs nothing more unless a client asks.
    EXPECT_EQ(Run({"SAMP:COUN 1;:INIT"}), "");
    StepRun();
    EXPECT_EQ(Run({"DATA:TIM?;:DATA:REM:TIM? 1"}), "0\n");
    EXPECT_EQ(Errors(), "-230");
    EXPECT_EQ(Run({"DATA:REM? 1"}), "1.000400E+00\n");
    EXPECT_EQ(Run({"DATA:TIM ON;TIM?"}), "1\n");
    EXPECT_EQ(Run({"SAMP:COUN 4;TIM 0.25;:INIT"}), "");
    StepRun();
    StepRun();
    Seconds += 0.45; // the third sample, due at 0.5 s, comes 0.2 s late
    StepRun();
    StepRun();
    EXPECT_EQ(Run({"DATA:REM:TIM? 3;:DATA:POIN?"}),
              "0.000000,1.000400E+00,0.250000,1.000400E+00,0.700000,-9.900000E+37;1\n");
    EXPECT_EQ(Run({"DATA:REM? 1"}), "9.900000E+37\n");
    EXPECT_EQ(Run({"DATA:REM:TIM? 1"}), "");
    EXPECT_EQ(Errors(), "-222");
    EXPECT_EQ(Run({"*RST;:DATA:TIM?"}), "0\n");
}

// A run the server steps late takes one reading when it can and skips the slots it missed: the
// times jump over the gap, SAMPle:COUNt readings are still taken, and DATA:SKIPped? counts the
// skipped ones for every connection, afresh with each run.
TEST_F(ScpiSession, ARunThatFallsBehindSkipsAndCountsWhatItMissed) {
    TScpiSession viewer{Instrument};
    Port.SetInputA([](double) { return 1.0; });
    EXPECT_EQ(Run({"DATA:SKIP?"}), "0\n");
    EXPECT_EQ(Run({"DATA:TIM ON;:SAMP:COUN 4;TIM 0.25;:INIT"}), "");
    StepRun();
    Seconds += 1.15; // the server busy: the slots at 0.25, 0.5 and 0.75 s pass
    StepRun();
    EXPECT_EQ(viewer.Run("DATA:SKIPPED?;:DATA:POIN?"), "3;2\n");
    StepRun();
    StepRun();
    EXPECT_FALSE(Instrument.RunGoing());
    EXPECT_EQ(Run({"DATA:REM:TIM? 4;:DATA:SKIP?"}),
              "0.000000,1.000400E+00,1.150000,1.000400E+00,1.250000,1.000400E+00,"
              "1.500000,1.000400E+00;3\n");
    EXPECT_DOUBLE_EQ(Seconds, 1.5);
    // Four measurements on the bus, three reads each: nothing read for the slots skipped.
    const std::string bus = TakeBus(Port);
    EXPECT_EQ(std::count(bus.begin(), bus.end(), '>'), 4 * 3) << bus;
    Run({"SAMP:COUN 2;:INIT"});
    EXPECT_EQ(viewer.Run("DATA:SKIP?"), "0\n");
    StepRun();
    StepRun();
    EXPECT_EQ(Run({"DATA:SKIP?"}), "0\n");
    EXPECT_EQ(Errors(), "");
    EXPECT_EQ(Errors(&viewer), "");
}

// A test program's run is its own: a viewer's DATA:TIMes ON costs it nothing, and no other
// connection takes its readings, while the run goes or after it, even once its owner is gone.
TEST_F(ScpiSession, OnlyTheRunsOwnerTakesItsReadings) {
    TScpiSession viewer{Instrument};
    Port.SetInputA([](double) { return 1.0; });
    EXPECT_EQ(Run({"DATA:TIM ON;TIM?"}, &viewer), "1\n");
    EXPECT_EQ(Run({"DATA:TIM?"}), "0\n");
    Run({"ABOR;:SAMP:COUN 3;TIM 0.001;:INIT"});
    StepRun();
    const struct {
        const char* Message;
        const char* Errors;
    } refused[] = {
        {"DATA:REM? 1", "-221"},
        {"DATA:REM:TIM? 1", "-221"},
        {"DATA:REM? 1;:DATA:REM:TIM? 1;:DATA:POIN?", "-221;-221"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Message);
        EXPECT_EQ(viewer.Run(c.Message), c.Message == refused[2].Message ? "1\n" : "");
        EXPECT_EQ(Errors(&viewer), c.Errors);
    }
    EXPECT_EQ(viewer.PopError(), "0,\"No error\"");
    Run({"*OPC?"});
    EXPECT_EQ(Run({"*OPC?;:FETC?"}), "1;1.000400E+00,1.000400E+00,1.000400E+00\n");
    // The program's run kept no times: the viewer's setting is the viewer's.
    EXPECT_EQ(Run({"DATA:REM:TIM? 1"}), "");
    EXPECT_EQ(Errors(), "-230");
    viewer.Run("DATA:REM? 1");
    const std::string why = viewer.PopError();
    EXPECT_EQ(why.substr(0, why.find(';')), "-221,\"Settings conflict") << why;
    EXPECT_NE(why.find("another connection's run"), std::string::npos) << why;

    // The viewer's own run keeps its times, and is its own to take.
    Run({"SAMP:COUN 2"}, &viewer);
    Run({"INIT"}, &viewer);
    StepRun();
    StepRun();
    EXPECT_EQ(Run({"DATA:REM? 1"}), "");
    EXPECT_EQ(Errors(), "-221");
    EXPECT_EQ(Run({"DATA:REM:TIM? 2"}, &viewer), "0.000000,1.000400E+00,0.001000,1.000400E+00\n");

    // Gone with its owner, a run's readings are still read, and taken by no one.
    {
        TScpiSession program{Instrument};
        Run({"SAMP:COUN 2;:INIT"}, &program);
        StepRun();
    }
    EXPECT_FALSE(Instrument.RunGoing());
    EXPECT_EQ(Run({"DATA:POIN?;:FETC?"}, &viewer), "1;1.000400E+00\n");
    EXPECT_EQ(Run({"DATA:REM? 1"}, &viewer), "");
    EXPECT_EQ(Run({"DATA:REM? 1"}), "");
    EXPECT_EQ(Errors(&viewer), "-221");
    EXPECT_EQ(Errors(), "-221");
}

// DATA:FOLLow? reads the newest readings of whichever run goes, with the time, channel and range
// each was taken at, and takes nothing: the run's owner still fetches and removes every reading.
TEST_F(ScpiSession, AViewerFollowsAnyRunWithoutTakingIt) {
    TScpiSession viewer{Instrument};
    Port.SetInputA([](double) { return 1.0; });
    Port.SetInputB([](double, double) { return -0.5; });
    Seconds = 10.0;
    EXPECT_EQ(Run({"DATA:FOLL? 0"}, &viewer), "0,10.000000,0,0.000000E+00,1,0\n");
    Run({"SAMP:COUN 4;TIM 0.5;:INIT"});
    StepRun();
    StepRun();
    // The owner changes input and range during its run; each reading names where it was taken.
    Run({"INP B;:VOLT:RANG 1"});
    StepRun();
    EXPECT_EQ(Run({"DATA:FOLL? 0"}, &viewer), "2,11.000000,1,5.000000E-01,1,3,"
                                              "10.000000,1.000400E+00,144,A,10,"
                                              "10.500000,1.000400E+00,144,A,10,"
                                              "11.000000,-4.999560E-01,144,B,1\n");
    EXPECT_EQ(Run({"DATA:FOLL? 0"}), "1,11.000000,1,5.000000E-01,1,3,"
                                     "10.000000,1.000400E+00,144,A,10,"
                                     "10.500000,1.000400E+00,144,A,10,"
                                     "11.000000,-4.999560E-01,144,B,1\n");
    // From a number on, at most as many as asked.
    EXPECT_EQ(Run({"DATA:FOLL? 1,1"}, &viewer),
              "2,11.000000,1,5.000000E-01,2,1,10.500000,1.000400E+00,144,A,10\n");
    // Nothing newer: the number the next will have; beyond the newest (a server restarted under
    // a viewer) or MAX alike.
    for (const char* after : {"3", "3000", "MAX"}) {
        SCOPED_TRACE(after);
        EXPECT_EQ(Run({std::string("DATA:FOLL? ") + after}, &viewer),
                  "2,11.000000,1,5.000000E-01,4,0\n");
    }
    StepRun();
    EXPECT_EQ(Run({"FETC?"}), "1.000400E+00,1.000400E+00,-4.999560E-01,-4.999560E-01\n");
    EXPECT_EQ(Run({"DATA:REM? 4;:DATA:POIN?"}),
              "1.000400E+00,1.000400E+00,-4.999560E-01,-4.999560E-01;0\n");
    // An answer holds one run's readings: the next run's come in the next answer.
    Run({"SAMP:COUN 1;:INP A;:VOLT:RANG 0.4;:INIT"});
    StepRun();
    EXPECT_EQ(Run({"DATA:FOLL? 3"}, &viewer),
              "0,11.500000,1,5.000000E-01,4,1,11.500000,-4.999560E-01,144,B,1\n");
    EXPECT_EQ(Run({"DATA:FOLL? 4"}, &viewer),
              "0,11.500000,2,5.000000E-01,5,1,11.500000,9.900000E+37,144,A,0.4\n");
    // Parameters out of range answer nothing and say why.
    for (const char* asked : {"-1", "1.5", "0,0", "0,4001", "0,FOO"})
        EXPECT_EQ(Run({std::string("DATA:FOLL? ") + asked}, &viewer), "") << asked;
    EXPECT_EQ(Errors(&viewer), "-222;-222;-222;-222;-224");
    EXPECT_EQ(Errors(), "");
}

// The newest readings are kept, not all: a viewer that fell behind sees by the first number how
// many it missed.
TEST_F(ScpiSession, AViewerThatFellBehindSeesWhatItMissed) {
    TScpiSession viewer{Instrument};
    const long total = static_cast<long>(TScpiInstrument::FollowedBound) + 10;
    Port.SetRecording(false);
    Run({"SAMP:COUN " + std::to_string(total) + ";:INIT"});
    for (long i = 0; i < total; ++i)
        StepRun();
    // Of the readings 1 to total, the newest FollowedBound are kept: the oldest is number 11.
    const std::string oldest = "0,0.000000,1,0.000000E+00,11,1,";
    EXPECT_EQ(Run({"DATA:FOLL? 0,1"}, &viewer).substr(0, oldest.size()), oldest);
    const std::string newest = "0,0.000000,1,0.000000E+00," + std::to_string(total) + ",1,";
    EXPECT_EQ(
        Run({"DATA:FOLL? " + std::to_string(total - 1) + ",5"}, &viewer).substr(0, newest.size()),
        newest);
}

// A viewer's own run where none goes gives way: it holds nothing against the test program, whose
// settings apply, whose run replaces it and whose readings it never touches.
// What the lab's monitoring reads: every reading counted and kept per channel, the runs others
// respect counted, every error counted by its code whichever connection queued it.
TEST_F(ScpiSession, CountsTheReadingsRunsAndErrorsTheMonitoringShows) {
    TScpiSession other{Instrument};
    TScpiSession viewer{Instrument};
    Port.SetInputA([](double) { return 1.0; });
    Port.SetInputB([](double, double) { return -2.5; });
    EXPECT_EQ(Run({"MEAS?"}), "1.000400E+00\n");
    EXPECT_EQ(Run({"INP B;:MEAS?"}), "-2.501000E+00\n");
    Run({"FOO", "SOUR:VOLT 99"});
    Run({"FOO", "BAR?"}, &other);
    Run({"INP A;:SAMP:COUN 3;:INIT", "*OPC?"});
    Run({"INIT:YIEL 2,0"}, &viewer);
    StepRun();
    StepRun();
    EXPECT_FALSE(Instrument.YieldingRunGoing());
    EXPECT_EQ(Instrument.SamplesTaken, 2 + 3 + 2);
    EXPECT_EQ(Instrument.RunsStarted, 1);
    EXPECT_EQ(Instrument.LastReadings,
              (std::map<std::string, double>{{"144A", 1.0004}, {"144B", -2.501}}));
    EXPECT_EQ(Instrument.ErrorCounts, (std::map<int, long long>{{-222, 1}, {-113, 3}}));
    ASSERT_EQ(Instrument.LastErrors.size(), 4U);
    EXPECT_EQ(Instrument.LastErrors.back().Code, -113);
    EXPECT_EQ(Instrument.LastErrors.back().Detail, "BAR?");
    EXPECT_EQ(Instrument.ModuleAnswered, true);
    // The newest few errors are kept, the oldest dropped; the counts go on.
    for (int i = 0; i < 20; ++i)
        Run({"*ESE 999"});
    EXPECT_EQ(Instrument.LastErrors.size(), TScpiInstrument::NotedErrorsKept);
    EXPECT_EQ(Instrument.LastErrors.front().Code, -222);
    EXPECT_EQ(Instrument.ErrorCounts[-222], 21);
    // Where no module answers no reading is kept, and the module is said to be gone.
    Run({"SYST:MOD:ADDR 150;:MEAS?"});
    EXPECT_EQ(Instrument.ModuleAnswered, false);
    EXPECT_EQ(Instrument.LastReadings.at("144A"), 1.0004);
    EXPECT_EQ(Instrument.ErrorCounts[201], 1);
}

// A scan's readings are kept under the channels they were read on, not the tester's own input.
TEST_F(ScpiSession, TheMonitoringNamesEachChannelOfAScan) {
    Port.SetInputA([](double) { return 1.0; });
    Port.SetInputB([](double, double) { return -2.5; });
    Run({"ROUT:SCAN (@1442,1441);:INIT", "*OPC?"});
    StepRun();
    EXPECT_EQ(Instrument.LastReadings,
              (std::map<std::string, double>{{"144A", 1.0004}, {"144B", -2.501}}));
    EXPECT_EQ(Instrument.SamplesTaken, 2);
}

TEST_F(ScpiSession, AViewersRunGivesWayToEveryOther) {
    TScpiSession viewer{Instrument};
    Port.SetInputA([](double) { return 1.0; });
    // The program's earlier run, done and not yet fetched.
    Run({"SAMP:COUN 2;:INIT"});
    StepRun();
    StepRun();
    EXPECT_EQ(Run({"INIT:YIEL 100,0.5;:DATA:FOLL? MAX"}, &viewer),
              "1,0.000000,2,5.000000E-01,3,0\n");
    StepRun();
    // Nothing of the program's waits for it, counts it or is refused for it.
    EXPECT_EQ(Run({"STAT:OPER:COND?;:STAT:OPER?;*OPC?;:DATA:POIN?"}), "0;16;1;2\n");
    EXPECT_EQ(Run({"FETC?"}), "1.000400E+00,1.000400E+00\n");
    Port.ClearTransfers();
    EXPECT_EQ(Run({"SOUR:VOLT:RANG 10;:SOUR:VOLT 2.5;:INP B;:VOLT:RANG 4;:MEAS?"}),
              "2.498864E+00\n");
    EXPECT_EQ(Errors(), "");
    // Input B (bit 0) at the 4 V input range (code 1 in bits 1 and 2), the output at 10 V.
    EXPECT_EQ(Port.State(0).ControlByte, 3);
    EXPECT_EQ(Port.State(0).OutputCount, 2048 - 512);
    // The viewer's trace follows the settings it did not make.
    StepRun();
    EXPECT_EQ(Run({"DATA:FOLL? 3"}, &viewer),
              "1,0.500000,2,5.000000E-01,4,1,0.500000,2.498864E+00,144,B,4\n");
    EXPECT_TRUE(Instrument.YieldingRunGoing());

    // Each command that takes the bus or starts a run ends it, and runs.
    const struct {
        const char* Message;
        const char* Response;
    } takers[] = {
        {"INIT;:ABOR", ""}, {"SAMP:COUN 1;:READ?", "2.498864E+00\n"}, {"*RST;:INP?", "A\n"},
        {"*TST?", "0\n"},   {"SYST:MOD:CAT?", "\"LPT1,144\"\n"},
    };
    for (const auto& c : takers) {
        SCOPED_TRACE(c.Message);
        Run({"INIT:YIEL 100,0.5"}, &viewer);
        ASSERT_TRUE(Instrument.YieldingRunGoing());
        EXPECT_EQ(Run({c.Message}), c.Response);
        EXPECT_FALSE(Instrument.YieldingRunGoing());
        Errors();
        Run({"INP B"});
    }
    // Where a run of the program goes, the viewer starts nothing and ends nothing.
    Run({"SAMP:COUN 5;:INIT"});
    EXPECT_EQ(
        Run({"INIT:YIEL 100,0.5;:ABOR:YIEL;:INIT:YIEL 10,0;:DATA:FOLL? MAX"}, &viewer).substr(0, 2),
        "2,");
    EXPECT_TRUE(Instrument.RunGoing());
    EXPECT_EQ(Instrument.RunOwner(), &Session);
    EXPECT_EQ(Errors(&viewer), "");
    Run({"ABOR"});
    // Its own ABORt:YIELd ends its run, and so does its end.
    Run({"INIT:YIEL 100,0.5;:ABOR:YIEL"}, &viewer);
    EXPECT_FALSE(Instrument.YieldingRunGoing());
    {
        TScpiSession gone{Instrument};
        Run({"INIT:YIEL 100,0.5"}, &gone);
        EXPECT_TRUE(Instrument.YieldingRunGoing());
    }
    EXPECT_FALSE(Instrument.YieldingRunGoing());
    for (const char* bad : {"INIT:YIEL 0,0.5", "INIT:YIEL 100,-1", "INIT:YIEL 100",
                            "INIT:YIEL 1,1,(@1441),1", "INIT:YIEL 1,1,1"})
        Run({bad}, &viewer);
    // A third parameter is a channel list, refused as ROUTe:SCAN refuses a number.
    EXPECT_EQ(Errors(&viewer), "-222;-222;-109;-108;-104");
    EXPECT_FALSE(Instrument.YieldingRunGoing());
}

// The headers the manual's command tables document: of each row of a table headed "| Command |",
// every code span of its first cell, without the parameters after the header ("`*ESE <0..255>` /
// `*ESE?`" documents *ESE and *ESE?). Text outside those tables documents nothing.
std::vector<std::string> DocumentedHeaders(const std::string& manual) {
    std::vector<std::string> headers;
    std::istringstream lines(manual);
    bool inCommandTable = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| Command |", 0) == 0) {
            inCommandTable = true;
            continue;
        }
        if (line.rfind('|', 0) != 0) {
            inCommandTable = false;
            continue;
        }
        if (!inCommandTable || line.rfind("|---", 0) == 0)
            continue;
        // The first cell ends at the first bar that is not escaped.
        std::size_t end = 1;
        while (end < line.size() && !(line[end] == '|' && line[end - 1] != '\\'))
            ++end;
        const std::string cell = line.substr(1, end - 1);
        for (std::size_t open = cell.find('`'); open != std::string::npos;) {
            const std::size_t close = cell.find('`', open + 1);
            if (close == std::string::npos)
                break;
            const std::string span = cell.substr(open + 1, close - open - 1);
            headers.push_back(span.substr(0, span.find(' ')));
            open = cell.find('`', close + 1);
        }
    }
    return headers;
}

std::string ReadManual() {
    std::ifstream file(KORVAN_SOURCE_DIR "/docs/scpi.md");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The manual's command tables and the command table hold the same commands: every row of the table
// documented, and every command documented a row of the table.
TEST(ScpiManual, DocumentsEveryCommand) {
    const std::string manual = ReadManual();
    ASSERT_FALSE(manual.empty()) << "docs/scpi.md is missing";
    const std::vector<std::string> documented = DocumentedHeaders(manual);
    for (const std::string& pattern : ScpiCommandPatterns())
        EXPECT_NE(std::find(documented.begin(), documented.end(), pattern), documented.end())
            << pattern << " is in no command table of docs/scpi.md";
}

TEST(ScpiManual, DocumentsNoCommandBeyondTheTable) {
    const std::vector<std::string> documented = DocumentedHeaders(ReadManual());
    const std::vector<std::string> patterns = ScpiCommandPatterns();
    // The manual's tables as they stand: a reader that found none would check nothing.
    EXPECT_GE(documented.size(), 60U);
    for (const std::string& header : documented)
        EXPECT_NE(std::find(patterns.begin(), patterns.end(), header), patterns.end())
            << header << " is documented in docs/scpi.md but is no command of the table";
}

// The reader of the manual's tables, on rows whose headers are known.
TEST(ScpiManual, ReadsTheHeadersOfCommandTablesOnly) {
    const std::string manual = "| Command | Response | What it does |\n"
                               "|---|---|---|\n"
                               "| `*ESE <0..255>` / `*ESE?` | NR1 | `not` a header |\n"
                               "| `INPut[:SELect] A\\|B` / `INPut[:SELect]?` | `A` | |\n"
                               "\n"
                               "| Code | Text | When |\n"
                               "| `-102` | Syntax error | |\n"
                               "Prose: `SYSTem:VERSion?`\n";
    EXPECT_EQ(DocumentedHeaders(manual),
              (std::vector<std::string>{"*ESE", "*ESE?", "INPut[:SELect]", "INPut[:SELect]?"}));
}

} // namespace
