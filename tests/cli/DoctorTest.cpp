// doctor on a Linux PC in a temporary folder: the diagnosis of the ports, the port opened as the
// tester opens it, and the module asked for its identification byte.
#include "CliFixture.h"
#include "VirtualPpdev.h"

#include <algorithm>
#include <cerrno>

namespace {

using platform::SimulatedPort;
using platform::VirtualLinuxPc;

// Both onboard ports under ppdev, a module at LPT1 address 144, and user ana in group lp.
struct LinuxPc : VirtualLinuxPc {
    LinuxPc() {
        // The cases without --address expect their answer from LPT1 address 144, so the module has
        // to sit there. Asking for address 200 then finds nothing without any change to the
        // hardware.
        Hardware.AddModule(SimulatedPort::Port::Lpt1, 144);
        Tree.Accounts().AddAccount("ana", 1000, 1000);
        Tree.Accounts().AddGroup("ana", 1000);
        // This is what the account files say about lp. The groups a running session holds are set
        // apart from it in User, so a case can make the two disagree.
        Tree.Accounts().AddGroup("lp", 7, {"ana"});
    }
    // The groups here are those of the session: 1000 is ana's own, 7 is lp. RunDoctor hands this
    // identity to the backend, so a case must change it before that call.
    platform::UserIdentity User{1000, 1000, {1000, 7}, "ana"};

    // What the kernel does to a process without the nodes' group.
    void DenyNodes() {
        // Both nodes are refused, so a case may choose LPT1 or LPT2. Changing User.Groups is a
        // separate step, and the cases about a missing group do both, to make the failed open
        // agree with the groups diagnosed.
        for (const char* node : {"parport0", "parport1"})
            Kernel.SetOpenError((Tree.DevRoot() / node).string(), EACCES);
    }
};

class Doctor : public CliFixture {
protected:
    // Runs doctor with the given options on a PC the test has already arranged. Only the standard
    // output has its paths shortened; pc.Errors keeps the temporary folder's real path, and texts
    // compared with it must be built from DevRoot.
    TResult RunDoctor(LinuxPc& pc, const std::vector<std::string>& options = {}) {
        // Backend points into pc, so pc must outlive the run. Tests that build a PC per case get
        // the pointer set anew here each time.
        Backend = &pc.Backend;
        pc.Backend.SetUser(pc.User); // whose access the backend diagnoses and explains
        std::vector<std::string> arguments{"doctor"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        TResult result = Run(arguments);
        // The temporary /dev shown as /dev, so the cases read as on a real machine.
        const std::string dev = pc.Tree.DevRoot().string();
        // Each search starts again from the beginning, which ends only because the replacement
        // "/dev" does not contain the longer temporary path. With a DevRoot of "/dev" itself the
        // loop would never finish.
        for (auto at = result.Out.find(dev); at != std::string::npos; at = result.Out.find(dev))
            result.Out.replace(at, dev.size(), "/dev");
        return result;
    }
};

// Each case changes one healthy PC and names the lines that matter. Other lines may appear and the
// order is not checked, so a new line in the report breaks no case, while a changed wording or
// indentation of a listed line does.
TEST_F(Doctor, SaysWhatStandsInTheWayAndWhetherTheChosenPortIsUsable) {
    const struct {
        const char* Name;
        // Called after the constructor has set up the healthy PC and before doctor runs, so it
        // need only state what differs.
        std::function<void(LinuxPc&)> Arrange;
        std::vector<std::string> Options;
        int Status;
        std::vector<std::string> Lines; // lines of the output that must be there
    } cases[] = {
        {"all well",
         [](LinuxPc&) {},
         {},
         ExitSuccess,
         {"kernel modules: parport loaded, parport_pc loaded, ppdev loaded, lp not loaded",
          "parport0: base 0x378, used as LPT1",
          "  /dev/parport0: owner root, group lp, mode 0660; you can open it", "  held by: nobody",
          "LPT1 opened: /dev/parport0",
          "module at LPT1 address 144: answers (identification byte 244)", "usable: LPT1"}},
        {"no module at the address",
         [](LinuxPc&) {},
         {"--address", "200"},
         ExitSuccess,
         {"module at LPT1 address 200: does not answer (identification byte 255)", "usable: LPT1"}},
        {"the printer driver registered on the port",
         [](LinuxPc& pc) {
             pc.Tree.LoadModule("lp");
             // Port index 0 is parport0, which the doctor reports as LPT1. No claim is passed, so
             // the holder line reads "lp" without the "(claimed now)" that the next case expects.
             pc.Tree.RegisterDevice(0, "lp");
         },
         {},
         ExitFailure,
         {"  held by: lp", "LPT1 opened: no",
          "module at LPT1 address 144: not looked for (LPT1 was not opened)",
          "  problem: LPT1 (/dev/parport0): busy, the printer driver lp is registered on the port "
          "(unload it: sudo modprobe -r lp)",
          "not usable: LPT1"}},
        {"another program has the port",
         [](LinuxPc& pc) { pc.Tree.RegisterDevice(0, "ppdev0", true); },
         {},
         ExitFailure,
         {"  held by: ppdev0 (claimed now)",
          "  problem: LPT1 (/dev/parport0): busy, another program has /dev/parport0 open (close "
          "it; fuser -v /dev/parport0 names it)",
          "not usable: LPT1"}},
        {"added to lp after this session began",
         [](LinuxPc& pc) {
             // Only the session loses group 7; the accounts still list ana in lp. That difference
             // is what turns "you are not in group lp" into "from your next login", with logging
             // in again as the remedy.
             pc.User.Groups = {1000};
             pc.DenyNodes();
         },
         {},
         ExitFailure,
         {"  /dev/parport0: owner root, group lp, mode 0660; you are in group lp from your next "
          "login",
          "  problem: LPT1 (/dev/parport0): ana was added to group lp after this session began; a "
          "running session keeps its old groups",
          "    remedy: log out and in again", "LPT1 opened: no", "not usable: LPT1"}},
        {"lp registered after another program, which ended: the kernel lists nobody",
         [](LinuxPc& pc) {
             pc.Tree.LoadModule("lp");
             // The order makes this case: ppdev1 must register before lp and leave after it.
             // Registering lp alone would only repeat the earlier printer driver case.
             pc.Tree.RegisterDevice(0, "ppdev1");
             pc.Tree.RegisterDevice(0, "lp");
             pc.Tree.UnregisterDevice(0, "ppdev1");
         },
         {},
         ExitFailure,
         {"  held by: lp", "LPT1 opened: no",
          "  problem: LPT1 (/dev/parport0): busy, the printer driver lp is registered on the port "
          "(unload it: sudo modprobe -r lp)",
          "not usable: LPT1"}},
        {"a port that keeps driving its data lines opens, but is not usable",
         [](LinuxPc& pc) { pc.Kernel.SetDataLinesAlwaysDriven(SimulatedPort::Port::Lpt1, true); },
         {},
         ExitFailure,
         {"LPT1 opened: /dev/parport0", "not usable: LPT1"}},
        {"not in group lp",
         [](LinuxPc& pc) {
             pc.User.Groups = {1000};
             // Entering lp again without members takes ana out of it in the accounts too. With
             // group 7 also gone from the session, a new login would not help, and the expected
             // line says she is not in the group.
             pc.Tree.Accounts().AddGroup("lp", 7);
             pc.DenyNodes();
         },
         {"--port", "LPT2"},
         ExitFailure,
         {"  /dev/parport1: owner root, group lp, mode 0660; you are not in group lp",
          "not usable: LPT2"}},
        {"a kernel without parallel-port support, a user outside lp",
         [](LinuxPc& pc) {
             // DenyNodes is not called here, since the missing kernel support already stops the
             // open. The group is reported as a second problem, so that the user learns of both
             // obstacles in one run.
             pc.Tree.RemoveParportSupport();
             pc.User.Groups = {1000};
             pc.Tree.Accounts().AddGroup("lp", 7);
         },
         {},
         ExitFailure,
         {"kernel ports: none (no parport driver)", "LPT1 opened: no",
          "module at LPT1 address 144: not looked for (LPT1 was not opened)",
          "  problem: LPT1 (ports 0x378-0x37A): this kernel has no parallel-port support (no "
          "parport driver, built in or as a module)",
          "  problem: group lp: ana is not in group lp, which every parallel-port device belongs "
          "to: once the kernel has the ports, that stands in the way too",
          "    remedy: sudo adduser ana lp, then log out and in again", "not usable: LPT1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new PC for each case keeps registered devices, changed groups and open errors from
        // leaking into the next one.
        LinuxPc pc;
        c.Arrange(pc);
        const TResult result = RunDoctor(pc, c.Options);
        EXPECT_EQ(result.Status, c.Status) << result.Out;
        const auto lines = Lines(result.Out);
        for (const std::string& line : c.Lines) {
            // Whole lines are compared, leading spaces included: "  held by: lp" does not match "
            // held by: lp (claimed now)".
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\nin:\n"
                                                                                << result.Out;
        }
        // Checked for refused ports as well as opened ones, and while pc is still alive, so a
        // descriptor left open on an error path shows up too.
        EXPECT_EQ(pc.Kernel.OpenDescriptors(), 0) << "the port is given back";
    }
}

// ppdev refuses a held port with ENXIO whoever holds it; the doctor and the backend's line on
// standard error name the same holder.
TEST_F(Doctor, NamesTheSameHolderAsTheBackend) {
    // The two holders differ in kind: lp is registered without a claim, ppdev0 with one. Either
    // must lead to a refusal that names it.
    for (const bool printerDriver : {true, false}) {
        SCOPED_TRACE(printerDriver ? "lp" : "another program");
        LinuxPc pc;
        if (printerDriver)
            pc.Tree.RegisterDevice(0, "lp");
        else
            pc.Tree.RegisterDevice(0, "ppdev0", true);
        const TResult result = RunDoctor(pc);
        // The expected reason is built from the holders read back from the same tree, not written
        // out here, so the test compares the two reports without fixing their wording. DevRoot is
        // passed unshortened because pc.Errors shows the real path.
        const std::string reason = platform::problem::ClaimRefused(
                                       platform::ReadPortHolders(pc.Tree.Sources(), 0).Registered,
                                       pc.Tree.DevRoot(), false)
                                       .Line();
        // An empty reason would be found in any text, and the next check would then prove nothing.
        ASSERT_FALSE(reason.empty());
        EXPECT_NE(pc.Errors.str().find(reason), std::string::npos) << pc.Errors.str();
        EXPECT_NE(result.Out.find(printerDriver ? "lp" : "ppdev0"), std::string::npos);
        EXPECT_EQ(result.Status, ExitFailure);
    }
}

// Calls Run directly because no Linux PC is involved. The whole output is compared, so a stray
// line about kernel modules or permissions would fail the test.
TEST_F(Doctor, OnTheSimulatedModuleNeedsNoPort) {
    const TResult result = Run({"doctor", "--sim"});
    EXPECT_EQ(result.Status, ExitSuccess);
    EXPECT_EQ(result.Out, "simulated port: no printer port, driver or permission is needed\n"
                          "module at LPT1 address 144: answers (identification byte 244)\n"
                          "usable: the simulated LPT1\n");
}

} // namespace
