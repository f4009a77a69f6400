// The server's port in process, on the real Linux backend over the virtual ppdev and on a clock of
// the test's own: waited for while it cannot be had, taken once it can, lost and waited for again;
// one log line per change of state, error 201 with the same reason meanwhile, and the module reset
// once on each take.
#include "BusTrace.h"
#include "LinuxPort.h"
#include "ScpiInstrument.h"
#include "ScpiPortKeeper.h"
#include "TestFiles.h"
#include "VirtualPpdev.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::LinuxPort;
using platform::Lpt;
using platform::SimulatedPort;
using platform::VirtualLinuxPc;
using platform::VirtualParportTree;

const VirtualParportTree::Port Onboard378{0, 0x378, 0x778};
const VirtualParportTree::Port Onboard278{1, 0x278, 0x678};

// The server's instrument and its port keeper on a Linux PC with a module at LPT1 address 144, as
// korvan12-scpi runs as a user in group lp; the clock moves only when the test moves it.
struct Bench {
    Bench() {
        Pc.Hardware.AddModule(SimulatedPort::Port::Lpt1, 144);
        Tester.Choose({Lpt::Lpt1, 144, {}});
        Instrument.Keeper = &Keeper;
        Other.SetUser({1000, 1000, {}, "tester"});
    }

    // The poll loop's steps for this long, the port's and the run's, each at the time it is due;
    // the times of the steps that tried the port (not those that checked it while taken).
    std::vector<double> Advance(double seconds) {
        std::vector<double> tries;
        const double until = Now + seconds;
        for (;;) {
            const auto port = Instrument.PortDue();
            const auto run = Instrument.NextDue();
            const double due = std::min(port.value_or(until + 1.0), run.value_or(until + 1.0));
            if (due > until)
                break;
            Now = std::max(Now, due);
            if (port && *port <= Now) {
                if (!Keeper.Taken())
                    tries.push_back(Now);
                Instrument.StepPort(Now);
            }
            if (run && *run <= Now)
                Instrument.Step(Now);
        }
        Now = until;
        return tries;
    }
    // The log's new lines since the last call.
    std::vector<std::string> NewLines() {
        std::vector<std::string> lines;
        std::istringstream in(Log.str().substr(Seen));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        Seen = Log.str().size();
        return lines;
    }
    // The register accesses on the bus since the last call; a claim's restore of the control
    // register, which ppdev writes before any access, is left out.
    std::string Bus() {
        std::vector<SimulatedPort::Transfer> seen;
        for (const auto& transfer : Pc.Hardware.Transfers()) {
            const bool restore = !transfer.IsRead && transfer.Value == 0x0C &&
                                 (transfer.Address == 0x37A || transfer.Address == 0x27A);
            if (!(restore && seen.empty()))
                seen.push_back(transfer);
        }
        Pc.Hardware.ClearTransfers();
        return Describe(DecodeBus(FoldDirectionWrites(seen)));
    }
    std::string Dev(unsigned number) const {
        return (Pc.Tree.DevRoot() / ("parport" + std::to_string(number))).string();
    }
    std::string Run(const std::string& message) { return Session.Run(message); }

    VirtualLinuxPc Pc;
    double Now = 100.0;
    TemporaryFolder Folder;
    TTester Tester{Pc.Backend, Folder.Path + "/korvan12-scpi"};
    std::ostringstream Log;
    std::size_t Seen = 0;
    // The tester's keeper with the server's part: its log lines and the reset on a take.
    TScpiPortKeeper Keeper{Tester, Log};
    TScpiInstrument Instrument{
        Tester, TScpiEnvironment{{[this] { return Now; }, [](double) {}, nullptr}, "9.9.9"}};
    TScpiSession Session{Instrument};
    // Another program on the same PC.
    std::ostringstream OtherErrors;
    LinuxPort Other{Pc.Kernel, Pc.Tree.Sources(), OtherErrors};
};

// The reset that every take of a port with a module makes, once: the module checked, control byte
// 0, then the window's Reset: the output range with the output count 2048 (high byte first), the
// input range and the input.
const char* const ResetOnTake = "146->244, 146<-0, 146<-0, 144<-8, 145<-0, 146<-0, 146<-0";

// The back-off: after the first failed try, 0.5 s, then twice as long each time, at most 10 s.
const std::vector<double> TriesIn30Seconds{0.0, 0.5, 1.5, 3.5, 7.5, 15.5, 25.5};

struct PortStory {
    const char* Name;
    std::function<void(Bench&)> Before; // the machine when the server starts
    // What takes the port away once the server has it; none: it has not had it yet.
    std::function<void(Bench&)> Lose;
    std::string Lost;                                 // the line the loss gives
    std::function<std::string(const Bench&)> Waiting; // the reason, as the log and 201 give it
    std::function<void(Bench&)> Free;                 // what lets the server have the port
};

// Error 201 as SYSTem:ERRor? gives it, its text cut where the queue cuts it.
std::string Error201(const std::string& detail) {
    return "201,\"" + ("Module not answering;" + detail).substr(0, 240) + "\"";
}

std::string Taken(const Bench& bench) {
    return "LPT1 (" + bench.Dev(0) + ") taken: module at LPT1 address 144 reset; serving";
}

TEST(ScpiPortKeeper, WaitsTakesLosesAndTakesAgainSayingEachChangeOnce) {
    const std::vector<PortStory> stories{
        {"held by another program, then released",
         [](Bench& b) { ASSERT_EQ(b.Other.OpenOnly(Lpt::Lpt1), 1); },
         {},
         "",
         [](const Bench& b) {
             return "waiting for LPT1 (" + b.Dev(0) + "): busy, another program has " + b.Dev(0) +
                    " open (close it; fuser -v " + b.Dev(0) + " names it)";
         },
         [](Bench& b) { b.Other.CloseOnly(Lpt::Lpt1); }},
        {"the printer driver registered, then unloaded",
         [](Bench& b) { b.Pc.Tree.RegisterDevice(0, "lp"); },
         {},
         "",
         [](const Bench& b) {
             return "waiting for LPT1 (" + b.Dev(0) +
                    "): busy, the printer driver lp is registered on the port (unload it: sudo "
                    "modprobe -r lp)";
         },
         [](Bench& b) { b.Pc.Tree.UnregisterDevice(0, "lp"); }},
        {"no parallel-port driver, then both loaded",
         [](Bench& b) { b.Pc.Tree.RemoveProcTree(); },
         {},
         "",
         [](const Bench&) {
             return std::string("waiting for LPT1 (ports 0x378-0x37A): no parallel-port driver "
                                "is loaded, and raw port I/O is not allowed (it needs root); sudo "
                                "modprobe -a parport_pc ppdev");
         },
         [](Bench& b) {
             for (const char* module : {"parport", "parport_pc", "ppdev"})
                 b.Pc.Tree.LoadModule(module);
             b.Pc.Tree.AddPort(Onboard378);
             b.Pc.Tree.AddPort(Onboard278);
         }},
        {"the port driver without ppdev, then ppdev loaded",
         [](Bench& b) {
             b.Pc.Tree.UnloadModule("ppdev");
             b.Pc.Kernel.SetOpenError(b.Dev(0), ENODEV);
         },
         {},
         "",
         [](const Bench& b) {
             return "waiting for LPT1 (" + b.Dev(0) +
                    "): no such device: module ppdev is not loaded (the kernel's port driver has "
                    "the port, so raw port I/O must not drive it); sudo modprobe ppdev";
         },
         [](Bench& b) {
             b.Pc.Tree.LoadModule("ppdev");
             b.Pc.Kernel.SetOpenError(b.Dev(0), 0);
         }},
        {"taken, then lost with its adapter, then back", [](Bench&) {},
         [](Bench& b) { b.Pc.Kernel.Unplug(0); },
         "the port has gone from the kernel's list while in use (an adapter unplugged); plug it "
         "in again",
         [](const Bench&) {
             return std::string("waiting for LPT1 (ports 0x378-0x37A): no port at 0x378; enable "
                                "the port in the firmware setup, or fit a card");
         },
         [](Bench& b) { b.Pc.Tree.AddPort(Onboard378); }},
    };
    for (const PortStory& story : stories) {
        SCOPED_TRACE(story.Name);
        Bench b;
        story.Before(b);
        if (story.Lose) {
            b.Advance(0.0);
            EXPECT_EQ(b.NewLines(), std::vector<std::string>{Taken(b)});
            EXPECT_EQ(b.Bus(), ResetOnTake);
            b.Advance(5.0);
            EXPECT_EQ(b.Bus(), "") << "a port held is checked without a register access";
            story.Lose(b);
            b.Advance(1.0);
            EXPECT_EQ(b.NewLines(),
                      std::vector<std::string>{"lost LPT1 (" + b.Dev(0) + "): " + story.Lost});
            EXPECT_EQ(b.Pc.Kernel.OpenDescriptors(), 0) << "given back at once";
            b.Advance(0.5 - 1e-9); // up to the first try after the loss
        }

        // Waiting: tried on the back-off, said once, told to every command that needs the module,
        // and nothing on the bus.
        const std::vector<double> tries = b.Advance(30.0);
        ASSERT_EQ(tries.size(), TriesIn30Seconds.size());
        for (std::size_t i = 0; i < tries.size(); ++i)
            EXPECT_NEAR(tries[i] - tries.front(), TriesIn30Seconds[i], 1e-6) << i;
        const std::string why = story.Waiting(b);
        EXPECT_EQ(b.NewLines(), std::vector<std::string>{why});
        EXPECT_EQ(b.Keeper.Reason(), why);
        EXPECT_EQ(b.Run("SOUR:VOLT 1;:SYST:ERR?"), Error201(why) + "\n");
        EXPECT_EQ(b.Run("INP B;:SYST:ERR?"), Error201(why) + "\n");
        EXPECT_EQ(b.Run("MEAS?;:SYST:ERR?"),
                  "9.910000E+37;" +
                      Error201("1 of 1 readings without the identification byte: " + why) + "\n");
        EXPECT_EQ(b.Run("*IDN?"), "KORVAN,KORVAN-12,0,9.9.9\n") << "what needs no module works";
        EXPECT_EQ(b.Bus(), "");
        // The catalogue leaves the port out and says why; the other port it scans as it can.
        EXPECT_EQ(b.Run("SYST:MOD:CAT?;:SYST:ERR?"),
                  "\"\";" + Error201("LPT1 not scanned: " + why) + "\n");
        b.Run("*CLS");
        b.Pc.Hardware.ClearTransfers();

        // Freed: taken at the next try, at most the longest back-off later, and reset once.
        story.Free(b);
        const double freed = b.Now;
        b.Advance(TPortKeeper::LongestRetry);
        EXPECT_EQ(b.NewLines(), std::vector<std::string>{Taken(b)});
        EXPECT_TRUE(b.Keeper.Taken());
        EXPECT_LE(b.Now - freed, TPortKeeper::LongestRetry);
        EXPECT_EQ(b.Bus(), ResetOnTake);
        EXPECT_EQ(b.Run("SOUR:VOLT 1.5;:INP B;:MEAS?;:SYST:ERR?"), "1.498160E+00;0,\"No error\"\n");
        b.Bus();
        b.Advance(30.0);
        EXPECT_EQ(b.NewLines(), std::vector<std::string>{}) << "nothing more to say";
        EXPECT_EQ(b.Bus(), "") << "the reset is made once";
        // Only LPT1 is held: the other port is free for another program all along.
        EXPECT_EQ(b.Other.OpenOnly(Lpt::Lpt2), 1);
        b.Other.Close();
        b.Keeper.Release();
        EXPECT_EQ(b.Pc.Kernel.OpenDescriptors(), 0);
    }
}

// The other port is opened only for as long as a scan or a switch needs it: the catalogue opens it
// for its scan and gives it back, says so when another program has it, and SYSTem:MODule:PORT
// takes it beside the port held before giving that one back, or keeps the port held.
TEST(ScpiPortKeeper, TheOtherPortIsOpenedOnlyForAScanOrASwitch) {
    Bench b;
    b.Pc.Hardware.AddModule(SimulatedPort::Port::Lpt2, 8);
    b.Advance(0.0);
    EXPECT_EQ(b.NewLines(), std::vector<std::string>{Taken(b)});
    b.Pc.Hardware.ClearTransfers();

    EXPECT_EQ(b.Run("SYST:MOD:CAT?;:SYST:ERR?"), "\"LPT1,144\",\"LPT2,8\";0,\"No error\"\n");
    int reads[2] = {0, 0};
    for (const auto& transfer : b.Pc.Hardware.Transfers())
        if (transfer.IsRead)
            ++reads[transfer.Address == 0x278 ? 1 : 0];
    EXPECT_EQ(reads[0], 63);
    EXPECT_EQ(reads[1], 63);
    EXPECT_TRUE(b.Pc.Tree.Registered(1).empty()) << "LPT2 given back after its scan";
    EXPECT_EQ(b.Pc.Kernel.OpenDescriptors(), 1);

    ASSERT_EQ(b.Other.OpenOnly(Lpt::Lpt2), 1);
    const std::string busy2 = "LPT2 (" + b.Dev(1) + "): busy, another program has " + b.Dev(1) +
                              " open (close it; fuser -v " + b.Dev(1) + " names it)";
    EXPECT_EQ(b.Run("SYST:MOD:CAT?;:SYST:ERR?"),
              "\"LPT1,144\";" + Error201("LPT2 not scanned: " + busy2) + "\n");
    b.Pc.Hardware.ClearTransfers();
    EXPECT_EQ(b.Run("SYST:MOD:PORT LPT2;PORT?;:SYST:ERR?"),
              "LPT1;" + Error201(busy2 + "; LPT1 is kept") + "\n");
    EXPECT_EQ(b.Pc.Tree.Registered(0), std::vector<std::string>{"ppdev0"});
    b.Other.CloseOnly(Lpt::Lpt2);

    EXPECT_EQ(b.Run("SYST:MOD:PORT LPT2;PORT?;:SYST:ERR?"), "LPT2;0,\"No error\"\n");
    EXPECT_EQ(b.NewLines(),
              std::vector<std::string>{"LPT2 (" + b.Dev(1) + ") taken in place of LPT1; serving"});
    EXPECT_TRUE(b.Pc.Tree.Registered(0).empty()) << "LPT1 given back";
    EXPECT_EQ(b.Pc.Tree.Registered(1), std::vector<std::string>{"ppdev1"});
    EXPECT_EQ(b.Bus(), "") << "a switch sends nothing, as a change of address";
    EXPECT_EQ(b.Other.OpenOnly(Lpt::Lpt1), 1) << "LPT1 is free for another program";
    EXPECT_EQ(b.Run("SYST:MOD:ADDR 8;:SOUR:COUN 1000;:INP B;:MEAS:COUN?"), "2096,1,0,244\n");

    // While nothing is held, the port switched to is served as at the start.
    EXPECT_EQ(b.Run("SYST:MOD:PORT LPT1;PORT?;:SYST:ERR?"),
              "LPT2;" +
                  Error201("LPT1 (" + b.Dev(0) + "): busy, another program has " + b.Dev(0) +
                           " open (close it; fuser -v " + b.Dev(0) + " names it); LPT2 is kept") +
                  "\n");
    b.Pc.Kernel.Unplug(1);
    b.Advance(1.0);
    b.NewLines();
    EXPECT_EQ(b.Run("SYST:MOD:PORT LPT1;PORT?"), "LPT1\n");
    EXPECT_EQ(b.NewLines(), std::vector<std::string>{
                                "waiting for LPT1 (" + b.Dev(0) + "): busy, another program has " +
                                b.Dev(0) + " open (close it; fuser -v " + b.Dev(0) + " names it)"});
    b.Other.Close();
    b.Pc.Hardware.ClearTransfers();
    b.Advance(1.0);
    EXPECT_EQ(b.NewLines(), std::vector<std::string>{"LPT1 (" + b.Dev(0) +
                                                     ") taken: no module answers at LPT1 address "
                                                     "8 (identification byte 255, not 244); "
                                                     "serving, and commands report error 201 "
                                                     "until one does"});
    EXPECT_EQ(b.Bus(), "10->255") << "no module there: checked, nothing written";
}

// A run of samples under way ends when its port is lost: the readings taken stay, and a client
// waiting for the run's end is answered.
TEST(ScpiPortKeeper, ARunEndsWhenItsPortIsLost) {
    Bench b;
    b.Advance(0.0);
    ASSERT_TRUE(b.Keeper.Taken());
    b.Run("SAMP:COUN 1000;TIM 0.1;:INIT");
    b.Advance(2.05);
    EXPECT_EQ(b.Run("STAT:OPER:COND?;:DATA:POIN?"), "16;21\n");
    b.Pc.Kernel.Unplug(0);
    b.Advance(1.0);
    EXPECT_FALSE(b.Keeper.Taken());
    EXPECT_EQ(b.Run("STAT:OPER:COND?;*OPC?"), "0;1\n") << "the run has ended";
    const std::string points = b.Run("DATA:POIN?");
    EXPECT_GE(std::stoi(points), 21) << "its readings stay";
    EXPECT_LE(std::stoi(points), 31);
    b.Advance(10.0);
    EXPECT_EQ(b.Run("DATA:POIN?"), points) << "and no more come";
}

} // namespace
