#pragma once

// The live view's window on a simulated module, on Qt's offscreen platform: the real window, its
// real acquisition thread, driven by keys, and the module's bus read from the recorded transfers.

#include "BusTrace.h"
#include "ScopeWindow.h"
#include "SimulatedPort.h"
#include "Source.h"
#include "TestFiles.h"
#include "Tester.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>

// A port backend for two threads: the acquisition's, and the test's own when it changes the
// machine (a stuck line, a module that goes away, another program's claim, a pulled adapter). Every
// call holds the one lock, which the test holds too while it changes what is behind the backend.
class LockedPort : public platform::PortBackend {
public:
    explicit LockedPort(platform::PortBackend& port) : Port(port) {}

    std::int32_t Open() override {
        std::lock_guard lock(Lock);
        return Port.Open();
    }
    void Close() override {
        std::lock_guard lock(Lock);
        Port.Close();
    }
    void WritePort(std::uint16_t address, std::uint8_t value) override {
        std::lock_guard lock(Lock);
        Port.WritePort(address, value);
    }
    std::uint8_t ReadPort(std::uint16_t address) override {
        std::lock_guard lock(Lock);
        return Port.ReadPort(address);
    }
    std::optional<platform::PortOpening> Opening(platform::Lpt port) const override {
        std::lock_guard lock(Lock);
        return Port.Opening(port);
    }
    std::int32_t OpenOnly(platform::Lpt port) override {
        std::lock_guard lock(Lock);
        return Port.OpenOnly(port);
    }
    void CloseOnly(platform::Lpt port) override {
        std::lock_guard lock(Lock);
        Port.CloseOnly(port);
    }

    mutable std::mutex Lock;

private:
    platform::PortBackend& Port;
};

class ScopeWindowTest : public testing::Test {
protected:
    // Input A carries a sine of 2.5 V at 20 Hz: fast enough for a test to catch a few periods.
    static constexpr double SineHertz = 20.0;

    ScopeWindowTest() {
        Sim.AddModule(platform::Lpt::Lpt1, DefaultModuleAddress);
        Sim.SetInputA(
            [](double t) { return 2.5 * std::sin(2 * std::numbers::pi * SineHertz * t); });
        Sim.SetRecording(false);
        Tester.Choose({platform::Lpt::Lpt1, DefaultModuleAddress, {}});
        setenv("XDG_CONFIG_HOME", Config.Path.c_str(), 1);
    }

    ~ScopeWindowTest() override { Close(); }

    // Opens the window with the module's settings and the interval its source starts with;
    // recording from the start.
    void Open(const TModuleSettings& settings = {}, double interval = 0.001) {
        {
            std::lock_guard lock(Locked.Lock);
            Sim.ClearTransfers();
            Sim.SetRecording(true);
        }
        auto source = std::make_unique<TLocalSource>(Tester, settings, interval);
        Window = std::make_unique<TScopeWindow>(std::move(source), SettingsPath());
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
        Window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
        // With the room kept from a start before, the controls come after the trace's first paint.
        ASSERT_TRUE(WaitFor([&] { return Find<QWidget>("Panel") != nullptr; }));
    }

    void Close() {
        if (Window) {
            Window->close();
            Window.reset();
        }
    }

    std::string SettingsPath() const { return Config.Path + "/korvan12-scope/korvan12-scope.ini"; }

    // Runs the event loop until the condition holds; false after seconds.
    static bool WaitFor(const std::function<bool()>& condition, double seconds = 5.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            QTest::qWait(10);
        }
        return true;
    }

    TSourceStatus Status() { return Window->SourceOf().Status(); }

    // Stops the trace by key and waits until the acquisition thread rests.
    void StopByKey() {
        QTest::keyClick(Window.get(), Qt::Key_Space);
        ASSERT_TRUE(WaitFor([&] { return Status().State == TSourceStatus::TState::Stopped; }));
        ASSERT_TRUE(Window->SourceOf().WaitIdle(5));
    }

    // What the bus carried since the last call, as register accesses; the thread must rest.
    std::string TakeBusQuiet() {
        EXPECT_TRUE(Window->SourceOf().WaitIdle(5));
        std::lock_guard lock(Locked.Lock);
        return TakeBus(Sim);
    }

    template <class T> T* Find(const char* name) {
        return Window->findChild<T*>(QString::fromLatin1(name));
    }
    std::string Readout(const char* key) {
        return Find<QLabel>((std::string("Readout") + key).c_str())->text().toStdString();
    }

    TemporaryFolder Config;
    TemporaryFolder Program;
    platform::SimulatedPort Sim;
    LockedPort Locked{Sim};
    TTester Tester{Locked, Program.Path + "/korvan12-scope"};
    std::unique_ptr<TScopeWindow> Window;
};
