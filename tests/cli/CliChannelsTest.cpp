// korvan12-cli read --channels and scan --format channels on a recorded simulated port with three
// modules: the refusals of a bad list, the exact bytes of a scan on the bus, its rows in every
// format, the settle wait, a module that does not answer, and the picture of a scan.
#include "CliFixture.h"

#include <algorithm>

namespace {

using platform::SimulatedPort;

class CliChannels : public CliFixture {
protected:
    CliChannels() {
        Port.AddModule(SimulatedPort::Port::Lpt1, 48);
        Port.AddModule(SimulatedPort::Port::Lpt1, 0);
        // 100 input counts at the 10 V range, 1000 at the 1 V range.
        Port.SetInputA([](double) { return 0.244; });
    }
};

// What the command line refuses, with the one sentence and exit status 2, before any port.
TEST_F(CliChannels, ABadListIsRefusedBeforeThePortIsTouched) {
    const struct {
        std::vector<std::string> Arguments;
        const char* Err;
    } cases[] = {
        {{"read", "--channels", "144A,144a"},
         "--channels: the channel 144A is named twice, as items 1 and 2 of the list"},
        {{"read", "--channels", "300A"},
         "--channels: the channel '300A' has the address 300, over 255"},
        {{"read", "--channels", "146A"},
         "--channels: the channel '146A' has the address 146, which is not a module address (0, "
         "4, 8 ... 248)"},
        {{"read", "--channels", "144C"},
         "--channels: the channel '144C' names the input 'C'; a module's inputs are A and B"},
        {{"read", "--channels", "144A:2"},
         "--channels: the channel '144A:2' has the range '2'; a range is 10, 4, 1 or 0.4"},
        {{"read", "--channels", ""},
         "--channels: the channel list is empty: name at least one channel, as in 144A"},
        {{"read", "--channels", "144A,,48A"}, "--channels: item 2 of the channel list is empty"},
        {{"read", "--channels", "144A", "--input", "B"},
         "--input and --channels cannot be given together: each channel names its input, as in "
         "144B"},
        {{"read", "--input", "A", "--channels", "144A"},
         "--input and --channels cannot be given together: each channel names its input, as in "
         "144B"},
        {{"read", "--settle", "5"},
         "--settle needs --channels: a run of one input never switches it"},
        {{"read", "--channels", "144A", "--settle", "-1"},
         "--settle needs a number of 0 or more, not '-1'"},
        {{"write", "1000", "--channels", "144A"}, "write takes no option --channels"},
        {{"scan", "--format", "channels", "--all"},
         "--all and --format channels cannot be given together: a channel list names only "
         "modules that answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Err);
        const TResult result = Run(c.Arguments);
        EXPECT_EQ(result.Status, ExitUsage);
        EXPECT_EQ(result.Out, "");
        const std::vector<std::string> lines = Lines(result.Err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), std::string("korvan12-cli: ") + c.Err);
        EXPECT_TRUE(Port.Transfers().empty());
        EXPECT_EQ(Port.OpenCalls(), 0);
    }
}

// The modules are checked, then each scan writes a module's whole control byte on its first
// access, with the output range of --out-range, and after that only reads; every format gives a
// row per reading with the channel and its range appended.
TEST_F(CliChannels, AScanOfThreeModulesPutsItsExactBytesOnTheBusAndARowPerReading) {
    const std::string bus = "146->244, 50->244, 2->244, "
                            "146<-8, 146->244, 145->64, 144->100, "
                            "50<-11, 50->244, 49->64, 48->0, "
                            "2<-12, 2->244, 1->67, 0->232, "
                            "146->244, 145->64, 144->100, "
                            "50->244, 49->64, 48->0, "
                            "2->244, 1->67, 0->232";
    const struct {
        const char* Format;
        const char* Out;
    } cases[] = {
        {"csv", "seconds,id,count,volts,overrange,channel,range\n"
                "0.000000,244,100,0.2440,0,144A,10\n"
                "0.000000,244,0,0.0000,0,48B,4\n"
                "0.000000,244,1000,0.2440,0,0A,1\n"
                "1.500000,244,100,0.2440,0,144A,10\n"
                "1.500000,244,0,0.0000,0,48B,4\n"
                "1.500000,244,1000,0.2440,0,0A,1\n"},
        {"jsonl",
         "{\"seconds\":0.000000,\"id\":244,\"count\":100,\"volts\":0.2440,\"overrange\":false,"
         "\"channel\":\"144A\",\"range\":10}\n"
         "{\"seconds\":0.000000,\"id\":244,\"count\":0,\"volts\":0.0000,\"overrange\":false,"
         "\"channel\":\"48B\",\"range\":4}\n"
         "{\"seconds\":0.000000,\"id\":244,\"count\":1000,\"volts\":0.2440,\"overrange\":false,"
         "\"channel\":\"0A\",\"range\":1}\n"
         "{\"seconds\":1.500000,\"id\":244,\"count\":100,\"volts\":0.2440,\"overrange\":false,"
         "\"channel\":\"144A\",\"range\":10}\n"
         "{\"seconds\":1.500000,\"id\":244,\"count\":0,\"volts\":0.0000,\"overrange\":false,"
         "\"channel\":\"48B\",\"range\":4}\n"
         "{\"seconds\":1.500000,\"id\":244,\"count\":1000,\"volts\":0.2440,\"overrange\":false,"
         "\"channel\":\"0A\",\"range\":1}\n"},
        {"text", "Control byte (244): 244  Register: 100  Voltage [V]: 0.2440  Channel: 144A  "
                 "Range [V]: 10\n"
                 "Control byte (244): 244  Register: 0  Voltage [V]: 0.0000  Channel: 48B  "
                 "Range [V]: 4\n"
                 "Control byte (244): 244  Register: 1000  Voltage [V]: 0.2440  Channel: 0A  "
                 "Range [V]: 1\n"
                 "Control byte (244): 244  Register: 100  Voltage [V]: 0.2440  Channel: 144A  "
                 "Range [V]: 10\n"
                 "Control byte (244): 244  Register: 0  Voltage [V]: 0.0000  Channel: 48B  "
                 "Range [V]: 4\n"
                 "Control byte (244): 244  Register: 1000  Voltage [V]: 0.2440  Channel: 0A  "
                 "Range [V]: 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Format);
        Seconds = 0.0;
        Port.ClearTransfers();
        const TResult result =
            Run({"read", "--channels", "144A,48B:4,0A:1", "--samples", "2", "--interval", "1500",
                 "--out-range", "4", "--format", c.Format});
        EXPECT_EQ(result.Status, ExitSuccess) << result.Err;
        EXPECT_EQ(result.Err, "");
        EXPECT_EQ(result.Out, c.Out);
        EXPECT_EQ(TakeBus(Port), bus);
        for (std::size_t module = 0; module < 3; ++module)
            EXPECT_EQ(Port.State(module).OutputCount, 2048);
    }
}

// --in-range is the range of every channel without its own; without --out-range a module's
// output range is written as 10 V.
TEST_F(CliChannels, TheDefaultRangesAreTheOptions) {
    const TResult result =
        Run({"read", "--channels", "0A,48A:10", "--in-range", "1", "--format", "csv"});
    EXPECT_EQ(result.Status, ExitSuccess) << result.Err;
    EXPECT_EQ(result.Out, "seconds,id,count,volts,overrange,channel,range\n"
                          "0.000000,244,1000,0.2440,0,0A,1\n"
                          "0.000000,244,100,0.2440,0,48A,10\n");
    EXPECT_EQ(TakeWrites(Port), "2<-4, 50<-0");
}

// A settle time makes a switched channel wait; the rows carry the times they were read at.
TEST_F(CliChannels, ASettleTimeWaitsAfterEachSwitch) {
    const TResult result = Run({"read", "--channels", "144A,144B:4", "--settle", "10", "--samples",
                                "2", "--interval", "1000", "--format", "csv"});
    EXPECT_EQ(result.Status, ExitSuccess) << result.Err;
    EXPECT_EQ(result.Out, "seconds,id,count,volts,overrange,channel,range\n"
                          "0.010000,244,100,0.2440,0,144A,10\n"
                          "0.020000,244,0,0.0000,0,144B,4\n"
                          "1.010000,244,100,0.2440,0,144A,10\n"
                          "1.020000,244,0,0.0000,0,144B,4\n");
    EXPECT_EQ(TakeWrites(Port), "146<-0, 146<-3, 146<-0, 146<-3");
}

// A module that does not answer is named and nothing is read, not even a header written.
TEST_F(CliChannels, AListWithAModuleThatDoesNotAnswerRunsNothing) {
    const struct {
        const char* List;
        const char* Err;
        const char* Bus;
    } cases[] = {
        {"144A,52B,48A", "no module answers at LPT1 address 52; nothing was taken from the list",
         "146->244, 54->255, 50->244"},
        {"8A,144A,248B,8B",
         "no module answers at LPT1 addresses 8 and 248; nothing was taken from the list",
         "10->255, 146->244, 250->255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.List);
        Port.ClearTransfers();
        const TResult result = Run({"read", "--channels", c.List, "--format", "csv"});
        EXPECT_EQ(result.Status, ExitFailure);
        EXPECT_EQ(result.Out, "");
        EXPECT_EQ(result.Err, std::string("korvan12-cli: ") + c.Err + "\n");
        EXPECT_EQ(TakeBus(Port), c.Bus);
    }
}

// A run that falls behind skips whole scans and says so, as a run of one input does.
TEST_F(CliChannels, ALateRunSkipsWholeScans) {
    OnSleep = [this] {
        if (Seconds >= 1.0 && Seconds < 3.0)
            Seconds = 3.5;
    };
    const TResult result = Run({"read", "--channels", "144A,48A", "--samples", "3", "--interval",
                                "1000", "--format", "csv"});
    EXPECT_EQ(result.Status, ExitSuccess) << result.Err;
    EXPECT_EQ(result.Out, "seconds,id,count,volts,overrange,channel,range\n"
                          "0.000000,244,100,0.2440,0,144A,10\n"
                          "0.000000,244,100,0.2440,0,48A,10\n"
                          "3.500000,244,100,0.2440,0,144A,10\n"
                          "3.500000,244,100,0.2440,0,48A,10\n"
                          "4.000000,244,100,0.2440,0,144A,10\n"
                          "4.000000,244,100,0.2440,0,48A,10\n");
    EXPECT_EQ(result.Err,
              "korvan12-cli: 2 scans skipped in 1 gap: the run fell behind its 1000 ms interval\n");
}

// scan --format channels prints what --channels takes: the list it prints reads every input of
// the chosen port's modules.
TEST_F(CliChannels, AScanPrintsAListThatReadTakes) {
    Port.AddModule(SimulatedPort::Port::Lpt2, 8);
    const TResult found = Run({"scan", "--format", "channels"});
    EXPECT_EQ(found.Status, ExitSuccess);
    EXPECT_EQ(found.Out, "0A,0B,48A,48B,144A,144B\n");
    EXPECT_EQ(found.Err, "korvan12-cli: 1 module on the other port left out: a channel list names "
                         "modules on LPT1, the port chosen\n");
    EXPECT_EQ(TakeWrites(Port), "");

    const std::string list = found.Out.substr(0, found.Out.size() - 1);
    const TResult read = Run({"read", "--channels", list, "--format", "csv"});
    EXPECT_EQ(read.Status, ExitSuccess) << read.Err;
    std::vector<std::string> channels;
    for (const std::string& line : Lines(read.Out)) {
        // The last two fields: the channel and its range.
        const std::size_t range = line.rfind(',');
        channels.push_back(line.substr(line.rfind(',', range - 1) + 1));
    }
    EXPECT_EQ(channels, (std::vector<std::string>{"channel,range", "0A,10", "0B,10", "48A,10",
                                                  "48B,10", "144A,10", "144B,10"}));

    const TResult lpt2 = Run({"scan", "--format", "channels", "--port", "LPT2"});
    EXPECT_EQ(lpt2.Out, "8A,8B\n");

    SimulatedPort empty;
    Backend = &empty;
    const TResult none = Run({"scan", "--format", "channels"});
    EXPECT_EQ(none.Status, ExitFailure);
    EXPECT_EQ(none.Out, "");
    EXPECT_EQ(none.Err, "korvan12-cli: no module answers on LPT1\n");
}

// The picture of a scan draws each channel in its own colour and names it in the legend.
TEST_F(CliChannels, APictureDrawsEveryChannelInItsOwnColour) {
    const std::string path = Folder + "/scan.svg";
    const TResult result = Run({"read", "--channels", "144A,48B:4,0A:1", "--samples", "5",
                                "--interval", "100", "--plot", path});
    ASSERT_EQ(result.Status, ExitSuccess) << result.Err;
    const std::string svg = ReadBytes(path);
    for (const char* text : {">144A<", ">48B<", ">0A<",
                             ">KORVAN-12 channels 144A, 48B and 0A, "
                             "LPT1<",
                             ">range limits \u00b19.9918 V<"})
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    // Okabe and Ito's blue, orange and bluish green, one each.
    for (const char* colour : {"#0072b2", "#e69f00", "#009e73"})
        EXPECT_NE(svg.find(std::string("stroke=\"") + colour + "\""), std::string::npos) << colour;
    EXPECT_EQ(svg.find("stroke=\"#cc79a7\""), std::string::npos) << "a fourth trace";
    EXPECT_EQ(svg.find(">input<"), std::string::npos);
}

} // namespace
