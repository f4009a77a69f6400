#include "CliFixture.h"
#include "Module.h"

#include <set>

namespace {

using platform::SimulatedPort;

class CliCommands : public CliFixture {};

TEST_F(CliCommands, WriteAndResetMakeTheControlByteThenTheTesterWrites) {
    const struct {
        std::vector<std::string> Arguments;
        const char* Bus;
        const char* Out;
        std::uint16_t OutputCount;
    } cases[] = {
        {{"write", "1000"}, "146<-0, 146->244, 144<-3, 145<-232", "5.1142\n", 1000},
        {{"write", "$FFF"}, "146<-0, 146->244, 144<-15, 145<-255", "-9.9894\n", 4095},
        {{"write", "0", "--address", "0x90"}, "146<-0, 146->244, 144<-0, 145<-0", "9.9942\n", 0},
        // Both ranges and the input are in the control byte: 8 x 1 + 2 x 2 + 1.
        {{"write", "--out-range", "4", "--in-range", "1", "--input", "B", "1000"},
         "146<-13, 146->244, 144<-3, 145<-232",
         "2.0467\n",
         1000},
        // The nearest count: 2.5 V / 4.88 mV is 512.3 steps below 2048.
        {{"write", "--volts", "2.5"}, "146<-0, 146->244, 144<-6, 145<-0", "2.4986\n", 1536},
        {{"write", "--volts=-9.9894"}, "146<-0, 146->244, 144<-15, 145<-255", "-9.9894\n", 4095},
        {{"write", "--volts", "0.4", "--out-range", "0.4"},
         "146<-24, 146->244, 144<-0, 145<-0",
         "0.4000\n",
         0},
        // The window's reset from the defaults: five writes after the control byte.
        {{"reset"}, "146<-0, 146->244, 146<-0, 144<-8, 145<-0, 146<-0, 146<-0", "0.0000\n", 2048},
        // From output range 4 V and input B the reset repeats the selections it changes.
        {{"reset", "--out-range", "4", "--input", "B"},
         "146<-9, 146->244, 146<-1, 144<-8, 145<-0, 146<-1, 144<-8, 145<-0, 146<-1, 146<-0, "
         "146<-0",
         "0.0000\n",
         2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.front() + " " + c.Arguments.back());
        Port.ClearTransfers();
        const TResult result = Run(c.Arguments);
        EXPECT_EQ(result.Status, ExitSuccess) << result.Err;
        EXPECT_EQ(result.Out, c.Out);
        EXPECT_EQ(result.Err, "");
        EXPECT_EQ(TakeBus(Port), c.Bus);
        EXPECT_EQ(Port.State(0).OutputCount, c.OutputCount);
        EXPECT_FALSE(Port.IsOpen()) << "the port is released";
    }
}

TEST_F(CliCommands, WriteAndResetWithoutAModuleWriteOnlyTheControlByte) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"write", "--address", "200", "1000"},
          std::vector<std::string>{"reset", "--address", "200"}}) {
        SCOPED_TRACE(arguments.front());
        const TResult result = Run(arguments);
        EXPECT_EQ(result.Status, ExitFailure);
        EXPECT_EQ(result.Out, "");
        EXPECT_EQ(result.Err, "korvan12-cli: no module answers at LPT1 address 200 "
                              "(identification byte 255, not 244)\n");
        EXPECT_EQ(TakeBus(Port), "202<-0, 202->255");
    }
}

TEST_F(CliCommands, ReadNeverWritesTheOutput) {
    ASSERT_EQ(Run({"write", "1000"}).Status, ExitSuccess);
    Port.ClearTransfers();
    // Input B is wired to the output, so the read shows the output that write left.
    const struct {
        std::vector<std::string> Arguments;
        const char* Writes;
    } cases[] = {
        {{"read", "--input", "B"}, "146<-1"},
        {{"read", "--input", "B", "--format", "csv", "--samples", "5", "--interval", "0"},
         "146<-1"},
        {{"read", "--input", "B", "--format", "jsonl", "--duration", "2"}, "146<-1"},
        {{"read", "--input", "B", "--in-range", "10", "--out-range", "10"}, "146<-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.back());
        const TResult result = Run(c.Arguments);
        EXPECT_EQ(result.Status, ExitSuccess) << result.Err;
        EXPECT_EQ(TakeWrites(Port), c.Writes);
        EXPECT_EQ(Port.State(0).OutputCount, 1000);
        EXPECT_NE(result.Out.find("5.1142"), std::string::npos) << result.Out;
    }
}

TEST_F(CliCommands, ReadFormatsEachSampleAsOneLine) {
    // Input A follows the fixture's clock: 1 V per second, over the 10 V range from 11 s on.
    Port.SetInputA([](double seconds) { return seconds > 11.0 ? -12.0 : seconds; });
    const struct {
        const char* Format;
        const char* Out;
    } cases[] = {
        {"text", "Control byte (244): 244  Register: 0  Voltage [V]: 0.0000\n"
                 "Control byte (244): 244  Register: 1230  Voltage [V]: 3.0012\n"
                 "Control byte (244): 244  Register: 4095  Voltage [V]: overrange\n"},
        {"csv", "seconds,id,count,volts,overrange\n"
                "0.000000,244,0,0.0000,0\n"
                "3.000000,244,1230,3.0012,0\n"
                "12.000000,244,4095,,1\n"},
        {"jsonl",
         "{\"seconds\":0.000000,\"id\":244,\"count\":0,\"volts\":0.0000,\"overrange\":false}\n"
         "{\"seconds\":3.000000,\"id\":244,\"count\":1230,\"volts\":3.0012,\"overrange\":false}\n"
         "{\"seconds\":12.000000,\"id\":244,\"count\":4095,\"volts\":null,\"overrange\":true}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Format);
        Seconds = 0.0;
        // The third sample comes late: the schedule does not drift, and a late sample is not
        // followed by a catch-up burst beyond the count asked for.
        OnSleep = [this] {
            if (Seconds >= 6.0)
                Seconds = 12.0;
        };
        const TResult result =
            Run({"read", "--format", c.Format, "--samples", "3", "--interval", "3000"});
        EXPECT_EQ(result.Status, ExitSuccess) << result.Err;
        EXPECT_EQ(result.Out, c.Out);
        // The slots at 6 and 9 s passed without their samples.
        EXPECT_EQ(result.Err, "korvan12-cli: 2 samples skipped in 1 gap: the run fell behind its "
                              "3000 ms interval\n");
    }
}

// A run that falls behind (the process stopped, the machine busy) takes the next sample when it
// can and skips the ones it missed: the time column jumps, no row is made up, --samples still
// gives that many rows, and standard error says how many were skipped. Not a failure.
TEST_F(CliCommands, ARunThatFallsBehindSkipsWhatItMissedAndSaysSo) {
    struct TStall {
        double From; // the clock, once it reaches this in a wait,
        double To;   // jumps to this
    };
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        std::vector<TStall> Stalls;
        std::vector<std::string> Times; // the CSV's first column
        const char* Err;
    } cases[] = {
        {"on time",
         {"--samples", "3", "--interval", "100"},
         {},
         {"0.000000", "0.100000", "0.200000"},
         ""},
        {"one slot missed",
         {"--samples", "3", "--interval", "100"},
         {{0.1, 0.2}},
         {"0.000000", "0.200000", "0.300000"},
         "korvan12-cli: 1 sample skipped in 1 gap: the run fell behind its 100 ms interval\n"},
        {"several, and still the count asked for",
         {"--samples", "5", "--interval", "100"},
         {{0.2, 0.55}},
         {"0.000000", "0.100000", "0.550000", "0.600000", "0.700000"},
         "korvan12-cli: 3 samples skipped in 1 gap: the run fell behind its 100 ms interval\n"},
        {"two stalls",
         {"--samples", "4", "--interval", "250"},
         {{0.5, 0.8}, {1.0, 1.6}},
         {"0.000000", "0.250000", "0.800000", "1.600000"},
         "korvan12-cli: 3 samples skipped in 2 gaps: the run fell behind its 250 ms interval\n"},
        // Stalled past the duration's end: the slots before it were due and are skipped; nothing
        // is taken after the end.
        {"across the duration's end",
         {"--duration", "1", "--interval", "100"},
         {{0.2, 1.35}},
         {"0.000000", "0.100000"},
         "korvan12-cli: 8 samples skipped in 1 gap: the run fell behind its 100 ms interval\n"},
        {"a fractional interval",
         {"--samples", "2", "--interval", "0.5"},
         {{0.0005, 0.0021}},
         {"0.000000", "0.002100"},
         "korvan12-cli: 3 samples skipped in 1 gap: the run fell behind its 0.5 ms interval\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Seconds = 0.0;
        std::size_t stall = 0;
        OnSleep = [&] {
            if (stall < c.Stalls.size() && Seconds >= c.Stalls[stall].From)
                Seconds = c.Stalls[stall++].To;
        };
        std::vector<std::string> arguments = {"read", "--format", "csv"};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        Port.ClearTransfers();
        const TResult result = Run(arguments);
        EXPECT_EQ(result.Status, ExitSuccess);
        EXPECT_EQ(result.Err, c.Err);
        std::vector<std::string> times;
        for (const std::string& line : Lines(result.Out))
            times.push_back(line.substr(0, line.find(',')));
        ASSERT_FALSE(times.empty());
        EXPECT_EQ(times.front(), "seconds");
        times.erase(times.begin());
        EXPECT_EQ(times, c.Times);
        // One measurement on the bus per row: the control byte, then three reads for each.
        const std::vector<BusStep> steps = DecodeBus(Port.Transfers());
        EXPECT_EQ(steps.size(), 1 + 3 * c.Times.size()) << Describe(steps);
    }
}

// At a real port's speed a reading takes a few microseconds: readings taken back to back carry
// times that a file tells apart.
TEST_F(CliCommands, ReadingsAtTheBusSpeedCarryDistinctTimes) {
    // Every look at the clock finds 7 microseconds gone: one reading each.
    Environment.Clock = [this] { return Seconds += 7e-6; };
    for (const char* format : {"csv", "jsonl"}) {
        SCOPED_TRACE(format);
        Seconds = 0.0;
        const TResult result =
            Run({"read", "--format", format, "--samples", "2000", "--interval", "0"});
        ASSERT_EQ(result.Status, ExitSuccess) << result.Err;
        std::vector<std::string> times;
        for (const std::string& line : Lines(result.Out)) {
            const std::size_t start = line.front() == '{' ? line.find(':') + 1 : 0;
            times.push_back(line.substr(start, line.find(',') - start));
        }
        if (times.front() == "seconds")
            times.erase(times.begin());
        ASSERT_EQ(times.size(), 2000u);
        EXPECT_EQ(times.front(), "0.000007");
        EXPECT_EQ(times[1], "0.000014");
        EXPECT_EQ(times.back(), "0.014000");
        EXPECT_EQ(std::set<std::string>(times.begin(), times.end()).size(), 2000u);
    }
}

TEST_F(CliCommands, ReadForADurationKeepsToTheInterval) {
    const TResult result = Run({"read", "--format", "csv", "--duration", "3", "--interval", "100"});
    EXPECT_EQ(result.Status, ExitSuccess);
    const auto lines = Lines(result.Out);
    ASSERT_EQ(lines.size(), 31u) << "a header and 30 samples";
    EXPECT_EQ(lines[1].substr(0, 9), "0.000000,");
    EXPECT_EQ(lines[30].substr(0, 9), "2.900000,");
    EXPECT_EQ(DescribeWrites(DecodeBus(Port.Transfers())), "146<-0");
}

TEST_F(CliCommands, ReadForADurationAsFastAsTheBusGoesEndsOnTime) {
    // Every look at the clock finds a millisecond gone; no wait is made.
    Environment.Clock = [this] { return Seconds += 0.001; };
    const TResult result = Run({"read", "--format", "csv", "--duration", "0.1", "--interval", "0"});
    EXPECT_EQ(result.Status, ExitSuccess);
    const auto lines = Lines(result.Out);
    ASSERT_GT(lines.size(), 10u) << "samples back to back";
    // The last sample is the last one taken within the duration.
    const double last = std::stod(lines.back().substr(0, lines.back().find(',')));
    EXPECT_LT(last, 0.1);
    EXPECT_GE(last, 0.095);
}

TEST_F(CliCommands, AStopEndsTheRunAfterItsSampleWithThePortReleased) {
    int sleeps = 0;
    OnSleep = [&] {
        if (++sleeps == 3)
            Stop = 1;
    };
    const TResult result = Run({"read", "--format", "csv", "--samples", "0", "--interval", "500"});
    EXPECT_EQ(result.Status, ExitSuccess);
    EXPECT_EQ(Lines(result.Out).size(), 4u) << result.Out;
    EXPECT_FALSE(Port.IsOpen());
    EXPECT_EQ(Port.CloseCalls(), 2) << "closed once by the run, once more as the driver goes";
}

TEST_F(CliCommands, ReadWithoutAModuleStillPrintsButFails) {
    const TResult result = Run({"read", "--address", "200", "--samples", "2", "--interval", "0"});
    EXPECT_EQ(result.Status, ExitFailure);
    EXPECT_EQ(Lines(result.Out).size(), 2u);
    EXPECT_EQ(result.Err, "korvan12-cli: 2 of 2 samples without the identification byte: no module "
                          "answers at LPT1 address 200 (identification byte 255, not 244)\n");
}

TEST_F(CliCommands, AShortRunShowsNoProgressAndALongOneOnATerminalDoesWhenTheRowsGoElsewhere) {
    Environment.ErrIsTerminal = true;
    EXPECT_EQ(Run({"read", "--samples", "5", "--interval", "500"}).Err, "");
    const TResult result = Run({"read", "--duration", "10", "--interval", "500"});
    EXPECT_NE(result.Err.find("\rread: "), std::string::npos);
    EXPECT_NE(result.Err.find(" of 10.0 s"), std::string::npos);
    EXPECT_EQ(result.Err.back(), '\r') << "the line is cleared at the end";
    // Rows on the same terminal would mix with it.
    Environment.OutIsTerminal = true;
    EXPECT_EQ(Run({"read", "--duration", "10", "--interval", "500"}).Err, "");
    Environment.OutIsTerminal = false;
    Environment.ErrIsTerminal = false;
    EXPECT_EQ(Run({"read", "--duration", "10", "--interval", "500"}).Err, "");
}

TEST_F(CliCommands, ScanReadsBothPortsAndWritesNothing) {
    const struct {
        const char* Name;
        std::vector<std::pair<SimulatedPort::Port, std::uint8_t>> Extra;
        std::vector<std::string> Options;
        int Status;
        const char* Out;
    } cases[] = {
        {"one", {}, {}, ExitSuccess, "port  address  id\nLPT1  144      244\n"},
        {"three",
         {{SimulatedPort::Port::Lpt2, 0}, {SimulatedPort::Port::Lpt1, 248}},
         {},
         ExitSuccess,
         "port  address  id\nLPT1  144      244\nLPT1  248      244\nLPT2  0        244\n"},
        {"json",
         {{SimulatedPort::Port::Lpt2, 8}},
         {"--format", "json"},
         ExitSuccess,
         "[\n  {\"port\": \"LPT1\", \"address\": 144, \"id\": 244, \"module\": true},\n"
         "  {\"port\": \"LPT2\", \"address\": 8, \"id\": 244, \"module\": true}\n]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        SimulatedPort port;
        port.AddModule(SimulatedPort::Port::Lpt1, 144);
        for (const auto& [lpt, address] : c.Extra)
            port.AddModule(lpt, address);
        Backend = &port;
        std::vector<std::string> arguments{"scan"};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        const TResult result = Run(arguments);
        EXPECT_EQ(result.Status, c.Status);
        EXPECT_EQ(result.Out, c.Out);
        const auto steps = DecodeBus(port.Transfers());
        ASSERT_EQ(steps.size(), 126u);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_TRUE(steps[i].IsRead);
            EXPECT_EQ(steps[i].Lpt2, i >= 63);
            EXPECT_EQ(steps[i].Register, 4 * (i % 63) + 2);
        }
    }
}

TEST_F(CliCommands, ScanWithoutModulesFails) {
    SimulatedPort empty;
    Backend = &empty;
    TResult result = Run({"scan"});
    EXPECT_EQ(result.Status, ExitFailure);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, "korvan12-cli: no module answers on LPT1 or LPT2\n");
    result = Run({"scan", "--all", "--format", "json"});
    EXPECT_EQ(result.Status, ExitFailure);
    EXPECT_EQ(Lines(result.Out).size(), 128u) << "every candidate of both ports, and the brackets";
    EXPECT_NE(
        result.Out.find("{\"port\": \"LPT2\", \"address\": 248, \"id\": 255, \"module\": false}"),
        std::string::npos);
}

TEST_F(CliCommands, TheStoredSettingsGiveTheDefaultsAndAreNeverWritten) {
    const std::string settings = "[Setup]\r\nPort=LPT2\r\nAddress=$C8\r\nDelay=3\r\n";
    WriteBytes(SettingsPath(), settings);
    SimulatedPort port;
    port.AddModule(SimulatedPort::Port::Lpt2, 200);
    Backend = &port;
    EXPECT_EQ(Run({"write", "1000"}).Status, ExitSuccess);
    EXPECT_EQ(TakeBus(port), "LPT2:202<-0, LPT2:202->244, LPT2:200<-3, LPT2:201<-232");
    // The options win over the settings.
    EXPECT_EQ(Run({"write", "--port", "LPT1", "--address", "144", "1000"}).Status, ExitFailure);
    EXPECT_EQ(TakeBus(port), "146<-0, 146->255");
    EXPECT_EQ(ReadBytes(SettingsPath()), settings);

    // A port name other than LPT2 selects LPT1, as in the window.
    WriteBytes(SettingsPath(), "[Setup]\nPort=lpt2\n");
    EXPECT_EQ(Run({"reset"}).Status, ExitFailure);
    EXPECT_EQ(TakeBus(port), "146<-0, 146->255");

    std::filesystem::remove(SettingsPath());
    Backend = &Port;
    EXPECT_EQ(Run({"write", "1000"}).Status, ExitSuccess);
    EXPECT_FALSE(std::filesystem::exists(SettingsPath())) << "no settings file is created";
}

TEST_F(CliCommands, AWrongCommandLineTouchesNoPort) {
    const struct {
        std::vector<std::string> Arguments;
        const char* Error;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"read", "--bogus"}, "unknown option '--bogus'"},
        {{"read", "--port", "LPT3"}, "--port must be LPT1 or LPT2, not 'LPT3'"},
        {{"read", "--input", "C"}, "--input must be A or B, not 'C'"},
        {{"read", "--in-range", "5"}, "--in-range must be 10, 4, 1 or 0.4, not '5'"},
        {{"read", "--out-range", "0.40"}, "--out-range must be 10, 4, 1 or 0.4, not '0.40'"},
        {{"read", "--address", "300"}, "--address must be a number from 0 to 255, not '300'"},
        {{"read", "--address", "12a"}, "--address must be a number from 0 to 255, not '12a'"},
        {{"read", "--samples", "-1"}, "--samples needs a whole number of 0 or more, not '-1'"},
        {{"read", "--samples", "2", "--duration", "1"},
         "--samples and --duration cannot be given together"},
        {{"read", "--duration", "0"}, "--duration must be more than 0 seconds"},
        {{"read", "--interval", "fast"}, "--interval needs a number of 0 or more, not 'fast'"},
        {{"read", "--format", "json"}, "--format json is not a format of read"},
        {{"read", "--plot", "run.jpg"}, "--plot needs a file name ending in .png or .svg"},
        {{"read", "--samples"}, "--samples needs a value"},
        {{"read", "now"}, "read takes no argument 'now'"},
        {{"scan", "--samples", "3"}, "scan takes no option --samples"},
        {{"scan", "--format", "csv"}, "--format csv is not a format of scan"},
        {{"write"}, "write needs either a COUNT or --volts V"},
        {{"write", "1", "--volts", "1"}, "write needs either a COUNT or --volts V"},
        {{"write", "1", "2"}, "write takes one COUNT"},
        {{"write", "--volts", "1,5"}, "--volts needs a number, not '1,5'"},
        {{"write", "--sim=yes", "1"}, "--sim takes no value"},
        {{"selftest", "--tolerance", "-1"}, "--tolerance needs a number of 0 or more, not '-1'"},
        // Every word is read before any value is judged, the address after everything else.
        {{"read", "--port", "LPT9", "--bogus"}, "unknown option '--bogus'"},
        {{"read", "--address", "300", "--input", "C"}, "--input must be A or B, not 'C'"},
        {{"read", "--address", "300", "now"}, "read takes no argument 'now'"},
        {{"read", "-x"}, "unknown option '-x'"},
        {{"read", "-h=x"}, "unknown option '-h=x'"},
        {{"read", "--help=x"}, "--help takes no value"},
        {{"read", "--all"}, "read takes no option --all"},
        {{"read", "--", "--sim"}, "read takes no argument '--sim'"},
        {{"frobnicate", "--help"}, "unknown command 'frobnicate'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Error);
        const TResult result = Run(c.Arguments);
        EXPECT_EQ(result.Status, ExitUsage);
        EXPECT_EQ(result.Out, "");
        EXPECT_EQ(result.Err,
                  std::string("korvan12-cli: ") + c.Error + "\nTry 'korvan12-cli --help'.\n");
    }
    EXPECT_EQ(Port.OpenCalls(), 0);
    EXPECT_TRUE(Port.Transfers().empty());
}

TEST_F(CliCommands, WriteRefusesWhatTheWindowWouldBendIntoRange) {
    const struct {
        std::vector<std::string> Arguments;
        const char* Error;
    } cases[] = {
        {{"write", "4096"}, "the output count must be a number from 0 to 4095, not '4096'"},
        {{"write", "--", "-1"}, "the output count must be a number from 0 to 4095, not '-1'"},
        {{"write", "12a"}, "the output count must be a number from 0 to 4095, not '12a'"},
        {{"write", "--volts", "10"},
         "10.0000 V is outside the 10 V output range, -9.9894 V to 9.9942 V"},
        {{"write", "--volts", "-4", "--out-range", "4"},
         "-4.0000 V is outside the 4 V output range, -3.9978 V to 3.9997 V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Error);
        const TResult result = Run(c.Arguments);
        EXPECT_EQ(result.Status, ExitUsage);
        EXPECT_EQ(result.Err, std::string("korvan12-cli: ") + c.Error + "\n");
    }
    EXPECT_TRUE(Port.Transfers().empty());
}

TEST_F(CliCommands, HelpAndVersionGoToStandardOutput) {
    for (const char* command : {"scan", "read", "write", "reset", "selftest", "doctor"}) {
        SCOPED_TRACE(command);
        const TResult result = Run({command, "--help"});
        EXPECT_EQ(result.Status, ExitSuccess);
        EXPECT_EQ(result.Out.rfind(std::string("Usage: korvan12-cli ") + command, 0), 0u);
    }
    TResult result = Run({"-h"});
    EXPECT_EQ(result.Status, ExitSuccess);
    EXPECT_EQ(result.Out.rfind("Usage: korvan12-cli COMMAND", 0), 0u);
    result = Run({"--version"});
    EXPECT_EQ(result.Status, ExitSuccess);
    EXPECT_EQ(result.Out.rfind("korvan12-cli ", 0), 0u);
    EXPECT_TRUE(Port.Transfers().empty());
}

} // namespace
