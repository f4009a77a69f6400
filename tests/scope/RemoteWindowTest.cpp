// The live view's window on korvan12-scpi (--connect), offscreen: what another client of the
// server chooses, the window shows.

#include "RemoteServer.h"
#include "RemoteSource.h"
#include "ScopeWindow.h"
#include "TestFiles.h"

#include <QComboBox>
#include <QTest>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

bool WaitInLoop(const std::function<bool()>& condition, double seconds = 10.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// A test program's INP B and range: the window's Input and Range boxes follow, and its trace is
// of the samples input B gave; the view sends nothing back (the program's error queue stays
// empty, its settings stay).
TEST(ScopeRemoteWindow, ShowsTheInputAndRangeAnotherClientChose) {
    TServer server;
    ASSERT_FALSE(server.Port.empty());
    const TemporaryFolder config;
    auto source = std::make_unique<TRemoteSource>("127.0.0.1:" + server.Port, 0, 0.001);
    TScopeWindow window(std::move(source), config.Path + "/korvan12-scope.ini");
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(WaitInLoop([&] { return window.findChild<QComboBox*>("InputBox") != nullptr; }));
    auto* input = window.findChild<QComboBox*>("InputBox");
    auto* range = window.findChild<QComboBox*>("RangeBox");
    ASSERT_NE(range, nullptr);
    ASSERT_TRUE(WaitInLoop([&] { return window.SourceOf().Status().Taken > 20; }));
    EXPECT_EQ(input->currentIndex(), InputA);

    TProgramClient program(server.Port);
    ASSERT_TRUE(program.Connected());
    EXPECT_EQ(program.Query("ABOR;:INP B;:VOLT:RANG 1;:SYST:ERR?"), "0,\"No error\"");
    EXPECT_TRUE(WaitInLoop([&] { return input->currentIndex() == InputB; }));
    EXPECT_TRUE(WaitInLoop([&] { return range->currentIndex() == Range1V; }));
    const long long taken = window.SourceOf().Status().Taken;
    ASSERT_TRUE(WaitInLoop([&] { return window.SourceOf().Status().Taken > taken + 20; }));
    EXPECT_EQ(program.Query("INP?;:VOLT:RANG?;:SYST:ERR?"), "B;1.000000E+00;0,\"No error\"");
    window.close();
}

} // namespace
