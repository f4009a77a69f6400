// The live view on the real Linux backend over the virtual ppdev, with its real acquisition thread:
// the port's own words when it cannot be had, the device it holds when it can, and the port waited
// for, taken when it is free, lost with its adapter and taken again, the other port left alone all
// along. The test changes the machine under the backend's lock (ScopeFixture.h's LockedPort).
#include "BusTrace.h"
#include "ScopeFixture.h"
#include "TraceView.h"
#include "VirtualPpdev.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using platform::Lpt;
using TState = TSourceStatus::TState;

bool WaitFor(const std::function<bool()>& condition, double seconds = 5.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// The source's log, written by its thread and read by the test's: every character under one lock.
class LockedLog : public std::streambuf {
public:
    // The whole lines written so far.
    std::vector<std::string> Lines() {
        std::lock_guard lock(Lock);
        std::vector<std::string> lines;
        std::size_t from = 0;
        for (std::size_t end; (end = Text.find('\n', from)) != std::string::npos; from = end + 1)
            lines.push_back(Text.substr(from, end - from));
        return lines;
    }

protected:
    int_type overflow(int_type c) override {
        std::lock_guard lock(Lock);
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            Text += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        std::lock_guard lock(Lock);
        Text.append(text, static_cast<std::size_t>(count));
        return count;
    }

private:
    std::mutex Lock;
    std::string Text;
};

// The view's starting settings in these tests: input B at the 4 V range, so that its write of the
// control byte (3: input B, input range code 1) is told from the module's reset state.
const TModuleSettings ViewSettings{InputB, Range4V, Range10V};
constexpr std::uint8_t ViewControl = 3;

struct TOnPpdev {
    TOnPpdev() {
        pc.Hardware.AddModule(Lpt::Lpt1, DefaultModuleAddress);
        pc.Hardware.SetRecording(false);
        tester.Choose({Lpt::Lpt1, DefaultModuleAddress, {}});
        other.SetUser({1000, 1000, {}, "tester"});
    }
    std::unique_ptr<TScopeWindow> Open(const TModuleSettings& settings = {}) {
        auto window = std::make_unique<TScopeWindow>(
            std::make_unique<TLocalSource>(tester, settings, 0.01, log), std::string());
        window->show();
        return window;
    }
    QLabel* Hold(TScopeWindow& window) {
        return window.findChild<QLabel*>(QStringLiteral("HoldLabel"));
    }
    // Changes the machine (or reads it) while the acquisition thread makes no call into it.
    template <class Change> auto Locked(Change change) {
        std::lock_guard lock(locked.Lock);
        return change();
    }
    std::string Dev(unsigned number) const {
        return (pc.Tree.DevRoot() / ("parport" + std::to_string(number))).string();
    }
    // The register accesses on the bus since the recording started, the claim's restore of the
    // control register (ppdev's, before any access) left out.
    std::vector<BusStep> Bus() {
        return Locked([&] {
            std::vector<platform::SimulatedPort::Transfer> seen;
            for (const auto& transfer : pc.Hardware.Transfers()) {
                const bool restore = !transfer.IsRead && transfer.Value == 0x0C &&
                                     (transfer.Address == 0x37A || transfer.Address == 0x27A);
                if (!(restore && seen.empty()))
                    seen.push_back(transfer);
            }
            return DecodeBus(FoldDirectionWrites(seen));
        });
    }
    void Record() {
        Locked([&] {
            pc.Hardware.ClearTransfers();
            pc.Hardware.SetRecording(true);
        });
    }

    platform::VirtualLinuxPc pc;
    LockedPort locked{pc.Backend};
    TemporaryFolder folder;
    TTester tester{locked, folder.Path + "/korvan12-scope"};
    LockedLog logged;
    std::ostream log{&logged};
    // Another program on the same PC.
    std::ostringstream otherErrors;
    platform::LinuxPort other{pc.Kernel, pc.Tree.Sources(), otherErrors};
};

// What a take of the port puts on the bus: the view's control byte, then only reads (the module's
// check and the samples'), all on LPT1 and its module's registers.
void ExpectControlThenReads(const std::vector<BusStep>& bus, std::uint8_t control) {
    ASSERT_GE(bus.size(), 10u) << Describe(bus);
    EXPECT_EQ(Describe({bus.front()}), "146<-" + std::to_string(control));
    for (std::size_t i = 1; i < bus.size(); ++i) {
        ASSERT_TRUE(bus[i].IsRead) << i << ": " << Describe(bus);
        ASSERT_FALSE(bus[i].Lpt2);
        ASSERT_TRUE(bus[i].Register >= 144 && bus[i].Register <= 146) << Describe({bus[i]});
    }
}

TEST(ScopeOnPpdev, APortHeldByThePrinterDriverIsNamedWithTheBackendsWords) {
    TOnPpdev bench;
    bench.pc.Tree.RegisterDevice(0, "lp");
    const auto window = bench.Open();
    ASSERT_TRUE(WaitFor(
        [&] { return window->SourceOf().Status().State == TSourceStatus::TState::Unavailable; }));
    const std::string expected =
        "waiting for LPT1 (" + bench.Dev(0) + "): busy, the printer driver lp";
    EXPECT_EQ(window->SourceOf().Status().Problem.rfind(expected, 0), 0u)
        << window->SourceOf().Status().Problem;
    ASSERT_TRUE(WaitFor(
        [&] { return bench.Hold(*window)->text().startsWith(QString::fromStdString(expected)); }));
    EXPECT_EQ(bench.Locked([&] { return bench.pc.Hardware.State(0).ControlByte; }), 0);
    EXPECT_TRUE(window->Kept().Empty());
}

TEST(ScopeOnPpdev, HoldsThePortThroughPpdevAndSaysSo) {
    TOnPpdev bench;
    const auto window = bench.Open();
    ASSERT_TRUE(WaitFor([&] { return window->Kept().Size() >= 5; }));
    ASSERT_TRUE(WaitFor([&] {
        return bench.Hold(*window)->text() ==
               QString::fromStdString("Holding LPT1 address 144 through " + bench.Dev(0));
    })) << bench.Hold(*window)->text().toStdString();
    window->close();
    EXPECT_EQ(bench.pc.Errors.str(), "");
    EXPECT_EQ(bench.logged.Lines(), std::vector<std::string>{})
        << "a port taken at once is nothing to tell";
}

// Another program has the port when the view starts: the status names it in the keeper's words,
// Run just waits, and the trace starts by itself once the port is free, after the view's control
// byte (with the range chosen meanwhile). Only LPT1 is held: another program may have LPT2 all
// along.
TEST(ScopeOnPpdev, WaitsForAPortAnotherProgramHoldsAndStartsWhenItIsFree) {
    TOnPpdev bench;
    ASSERT_EQ(bench.other.OpenOnly(Lpt::Lpt1), 1);
    bench.Record();
    const auto window = bench.Open(ViewSettings);
    const std::string waiting = "waiting for LPT1 (" + bench.Dev(0) +
                                "): busy, another program has " + bench.Dev(0) +
                                " open (close it; fuser -v " + bench.Dev(0) + " names it)";
    ASSERT_TRUE(WaitFor([&] { return bench.Hold(*window)->text().toStdString() == waiting; }))
        << bench.Hold(*window)->text().toStdString();
    EXPECT_EQ(window->SourceOf().Status().State, TState::Unavailable);
    EXPECT_EQ(window->SourceOf().Status().Problem, waiting);
    EXPECT_EQ(bench.logged.Lines(), std::vector<std::string>{"korvan12-scope: " + waiting});

    // Run while waiting: no box, no new word, still waiting.
    QTest::keyClick(window.get(), Qt::Key_Space);
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(window->SourceOf().Status().State, TState::Unavailable);
    EXPECT_EQ(bench.logged.Lines().size(), 1u);
    EXPECT_TRUE(window->Kept().Empty());
    EXPECT_TRUE(bench.Bus().empty()) << Describe(bench.Bus());
    EXPECT_TRUE(bench.Locked([&] { return bench.pc.Tree.Registered(1).empty(); }))
        << "LPT2 is not claimed while LPT1 is waited for";
    // A range chosen while waiting is the view's from the take on, beside the input it had.
    QTest::keyClick(window.get(), Qt::Key_N, Qt::AltModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    window->Trace()->setFocus();
    ASSERT_TRUE(WaitFor([&] { return window->SourceOf().Status().Range == Range1V; }));
    EXPECT_EQ(window->SourceOf().Status().Input, InputB);

    bench.Locked([&] { bench.other.Close(); });
    ASSERT_TRUE(WaitFor([&] { return window->Kept().Size() >= 10; }));
    EXPECT_EQ(window->SourceOf().Status().State, TState::Running);
    ASSERT_TRUE(WaitFor([&] {
        return bench.Hold(*window)->text() ==
               QString::fromStdString("Holding LPT1 address 144 through " + bench.Dev(0));
    })) << bench.Hold(*window)->text().toStdString();
    EXPECT_EQ(bench.logged.Lines(),
              (std::vector<std::string>{"korvan12-scope: " + waiting,
                                        "korvan12-scope: LPT1 (" + bench.Dev(0) +
                                            ") taken: module at LPT1 address 144 answers"}));
    EXPECT_FALSE(window->Kept().At(0).Reading.Overrange);

    // Another program may have LPT2 while the trace runs (its claim's own write to LPT2 is not
    // the view's, and is not recorded).
    const int claimed = bench.Locked([&] {
        bench.pc.Hardware.SetRecording(false);
        const int opened = bench.other.OpenOnly(Lpt::Lpt2);
        bench.pc.Hardware.SetRecording(true);
        return opened;
    });
    EXPECT_EQ(claimed, 1);
    EXPECT_EQ(bench.Locked([&] { return bench.pc.Tree.Registered(1); }),
              std::vector<std::string>{"ppdev1"});
    bench.Locked([&] { bench.other.Close(); });

    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_TRUE(WaitFor([&] { return window->SourceOf().Status().State == TState::Stopped; }));
    ASSERT_TRUE(window->SourceOf().WaitIdle(5));
    // Input B at the 1 V range (code 2): 1 + 2 * 2.
    ExpectControlThenReads(bench.Bus(), 5);
    window->close();
    EXPECT_EQ(bench.Locked([&] { return bench.pc.Kernel.OpenDescriptors(); }), 0);
    EXPECT_EQ(bench.pc.Errors.str(), "");
}

// The adapter pulled mid-run: the trace stops at once with the keeper's words, the port is given
// back and waited for; plugged in again, it is taken, the view's control byte written, and the
// trace goes on after a gap.
TEST(ScopeOnPpdev, ALostAdapterStopsTheTraceAndItGoesOnWhenItIsBack) {
    TOnPpdev bench;
    const auto window = bench.Open(ViewSettings);
    ASSERT_TRUE(WaitFor([&] { return window->Kept().Size() >= 20; }));
    bench.Locked([&] {
        bench.pc.Kernel.Unplug(0);
        bench.pc.Hardware.ClearTransfers();
        bench.pc.Hardware.SetRecording(true);
    });
    const std::string lost = "lost LPT1 (" + bench.Dev(0) +
                             "): the port has gone from the kernel's list while in use (an "
                             "adapter unplugged); plug it in again";
    ASSERT_TRUE(WaitFor([&] { return window->SourceOf().Status().State == TState::Unavailable; }));
    EXPECT_EQ(bench.logged.Lines().at(0), "korvan12-scope: " + lost);
    EXPECT_EQ(bench.Locked([&] { return bench.pc.Kernel.OpenDescriptors(); }), 0)
        << "given back at once";
    // Then tried again, on the back-off, with the reason that try found.
    const std::string waiting = "waiting for LPT1 (ports 0x378-0x37A): no port at 0x378; enable "
                                "the port in the firmware setup, or fit a card";
    ASSERT_TRUE(WaitFor([&] { return bench.Hold(*window)->text().toStdString() == waiting; }))
        << bench.Hold(*window)->text().toStdString();
    const long long before = window->Kept().Added();
    QTest::qWait(100);
    EXPECT_EQ(window->Kept().Added(), before) << "no sample while the port is away";
    EXPECT_TRUE(bench.Bus().empty()) << Describe(bench.Bus());

    bench.Locked([&] { bench.pc.Tree.AddPort({0, 0x378, 0x778}); });
    ASSERT_TRUE(WaitFor([&] {
        return window->SourceOf().Status().State == TState::Running &&
               window->Kept().Added() > before + 10;
    }));
    EXPECT_EQ(bench.logged.Lines(),
              (std::vector<std::string>{"korvan12-scope: " + lost, "korvan12-scope: " + waiting,
                                        "korvan12-scope: LPT1 (" + bench.Dev(0) +
                                            ") taken: module at LPT1 address 144 answers"}));
    const THistory& kept = window->Kept();
    const std::size_t first = kept.Size() - static_cast<std::size_t>(kept.Added() - before);
    EXPECT_TRUE(kept.At(first).GapBefore) << "the trace is not joined over the loss";
    EXPECT_GE(kept.At(first).Seconds - kept.At(first - 1).Seconds, 0.5);
    EXPECT_GE(window->SourceOf().Status().Gaps, 1);
    EXPECT_EQ(window->SourceOf().Status().Device, bench.Dev(0));
    EXPECT_TRUE(bench.Locked([&] { return bench.pc.Tree.Registered(1).empty(); }))
        << "LPT2 is never claimed";

    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_TRUE(WaitFor([&] { return window->SourceOf().Status().State == TState::Stopped; }));
    ASSERT_TRUE(window->SourceOf().WaitIdle(5));
    ExpectControlThenReads(bench.Bus(), ViewControl);
}

} // namespace
