// The live view's acquisition thread on this machine's port, stalled: a run that falls behind
// skips what it missed, so a stall shows in the status line as one gap, with no burst of samples
// taken at once after it.
#include "ScopeFixture.h"

#include <algorithm>
#include <sstream>
#include <thread>

namespace {

class SourceGap : public testing::Test {
protected:
    SourceGap() {
        Sim.AddModule(platform::Lpt::Lpt1, DefaultModuleAddress);
        Sim.SetRecording(false);
        Tester.Choose({platform::Lpt::Lpt1, DefaultModuleAddress, {}});
    }

    // Runs until the condition holds, the samples drained meanwhile; false after seconds.
    bool Collect(const std::function<bool()>& condition, double seconds = 10.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            Source.Drain(Samples);
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    static constexpr double Interval = 0.05;
    TemporaryFolder Program;
    platform::SimulatedPort Sim;
    LockedPort Locked{Sim};
    TTester Tester{Locked, Program.Path + "/korvan12-scope"};
    std::ostringstream Log;
    TLocalSource Source{Tester, TModuleSettings{}, Interval, Log};
    std::vector<TScopeSample> Samples;
};

TEST_F(SourceGap, AStallIsOneGapAndNoBurst) {
    Source.Start(true);
    ASSERT_TRUE(Collect([&] { return Samples.size() >= 5; }));
    std::size_t before = 0;
    {
        // The port held from another thread: the acquisition waits in its next bus access.
        std::lock_guard lock(Locked.Lock);
        before = Samples.size();
        // The stall itself, not a wait for something.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    ASSERT_TRUE(Collect([&] { return Samples.size() >= before + 8; }));
    Source.Shutdown();
    Source.Drain(Samples);

    std::vector<double> steps;
    for (std::size_t i = 1; i < Samples.size(); ++i)
        steps.push_back(Samples[i].Seconds - Samples[i - 1].Seconds);
    const auto stall = std::find_if(steps.begin(), steps.end(), [](double s) { return s > 0.4; });
    ASSERT_NE(stall, steps.end()) << "the stall leaves a step of its length";
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](double s) { return s > 0.4; }), 1);
    EXPECT_TRUE(Samples[static_cast<std::size_t>(stall - steps.begin()) + 1].GapBefore);
    // The missed samples are not taken back to back afterwards.
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](double s) { return s < Interval / 4; }),
              0);
    // Every gap the samples carry is one the status line counts; the stall is one of them.
    const auto gaps = std::count_if(Samples.begin(), Samples.end(),
                                    [](const TScopeSample& s) { return s.GapBefore; });
    EXPECT_EQ(Source.Status().Gaps, gaps);
    EXPECT_EQ(gaps, 1);
}

} // namespace
