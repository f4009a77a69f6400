// The live view on the real Linux backend over the virtual ppdev: the port's own words when it
// cannot be opened, and the device it holds when it can.
#include "ScopeWindow.h"
#include "Source.h"
#include "TestFiles.h"
#include "Tester.h"
#include "VirtualPpdev.h"

#include <QLabel>
#include <QTest>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

bool WaitFor(const std::function<bool()>& condition, double seconds = 5.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QTest::qWait(10);
    }
    return true;
}

struct TOnPpdev {
    TOnPpdev() {
        pc.Hardware.AddModule(platform::Lpt::Lpt1, DefaultModuleAddress);
        pc.Hardware.SetRecording(false);
        tester.Choose({platform::Lpt::Lpt1, DefaultModuleAddress, {}});
    }
    std::unique_ptr<TScopeWindow> Open() {
        auto window = std::make_unique<TScopeWindow>(
            std::make_unique<TLocalSource>(tester, pc.Backend, 0, 0.01), std::string());
        window->show();
        return window;
    }
    QLabel* Hold(TScopeWindow& window) {
        return window.findChild<QLabel*>(QStringLiteral("HoldLabel"));
    }

    platform::VirtualLinuxPc pc;
    TemporaryFolder folder;
    TTester tester{pc.Backend, folder.Path + "/korvan12-scope"};
};

TEST(ScopeOnPpdev, APortHeldByThePrinterDriverIsNamedWithTheBackendsWords) {
    TOnPpdev bench;
    bench.pc.Tree.RegisterDevice(0, "lp");
    const auto window = bench.Open();
    ASSERT_TRUE(WaitFor(
        [&] { return window->SourceOf().Status().State == TSourceStatus::TState::Unavailable; }));
    const std::string expected = "LPT1 (" + (bench.pc.Tree.DevRoot() / "parport0").string() +
                                 "): busy, the printer driver lp";
    EXPECT_EQ(window->SourceOf().Status().Problem.rfind(expected, 0), 0u)
        << window->SourceOf().Status().Problem;
    ASSERT_TRUE(WaitFor(
        [&] { return bench.Hold(*window)->text().startsWith(QString::fromStdString(expected)); }));
    EXPECT_EQ(bench.pc.Hardware.State(0).ControlByte, 0);
    EXPECT_TRUE(window->Kept().Empty());
}

TEST(ScopeOnPpdev, HoldsThePortThroughPpdevAndSaysSo) {
    TOnPpdev bench;
    const auto window = bench.Open();
    ASSERT_TRUE(WaitFor([&] { return window->Kept().Size() >= 5; }));
    const std::string device = (bench.pc.Tree.DevRoot() / "parport0").string();
    ASSERT_TRUE(WaitFor([&] {
        return bench.Hold(*window)->text() ==
               QString::fromStdString("Holding LPT1 address 144 through " + device);
    })) << bench.Hold(*window)->text().toStdString();
    window->close();
    EXPECT_EQ(bench.pc.Errors.str(), "");
}

} // namespace
