#include "Trigger.h"

#include "ScopeSamples.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

namespace {

struct TEdgeCase {
    std::string Name;
    TTriggerSettings Settings;
    std::vector<TScopeSample> Samples;
    std::vector<double> Edges; // the times of the samples that fire, fed one after the other
};

std::vector<double> Fired(const TEdgeCase& row) {
    TTriggerFinder finder(row.Settings);
    std::vector<double> edges;
    for (const TScopeSample& sample : row.Samples)
        if (finder.Feed(sample))
            edges.push_back(sample.Seconds);
    return edges;
}

// Noise of ±0.05 V about 1 V, as a slow signal gives when it sits at the level.
std::vector<TScopeSample> NoisyAtOne() {
    std::vector<TScopeSample> samples = {At(0, 0.0), At(1, 0.5)};
    const double wiggle[] = {0.04, -0.05, 0.03, -0.02, 0.05, -0.04, 0.01, -0.03};
    for (int i = 0; i < 8; ++i)
        samples.push_back(At(2 + i, 1.0 + wiggle[i]));
    samples.push_back(At(10, 2.0));
    return samples;
}

TEST(ScopeTrigger, EdgesLevelsAndNoiseAtTheLevel) {
    const std::vector<TEdgeCase> cases = {
        {"rising: fires at the first sample at or past the level",
         {1.0, TEdge::Rising, 0.1},
         {At(0, 0), At(1, 0.5), At(2, 1.0), At(3, 1.5), At(4, 0.2), At(5, 1.2)},
         {2, 5}},
        {"rising: a signal that starts above the level has no edge until it has been below",
         {1.0, TEdge::Rising, 0.1},
         {At(0, 2), At(1, 1.5), At(2, 0.95), At(3, 1.2), At(4, 0.8), At(5, 1.1)},
         {5}},
        {"falling",
         {-0.5, TEdge::Falling, 0.1},
         {At(0, 1), At(1, 0), At(2, -0.5), At(3, -1), At(4, 0), At(5, -0.6)},
         {2, 5}},
        {"a negative level, rising",
         {-2.0, TEdge::Rising, 0.2},
         {At(0, -3), At(1, -2.1), At(2, -1.9), At(3, 0)},
         {2}},
        {"noise at the level fires once with a hysteresis wider than the noise",
         {1.0, TEdge::Rising, 0.2},
         NoisyAtOne(),
         {2}},
        {"and again at every wiggle without one",
         {1.0, TEdge::Rising, 0.0},
         NoisyAtOne(),
         {2, 4, 6, 8, 10}},
        {"over the range counts as beyond the limit on its side",
         {1.0, TEdge::Rising, 0.1},
         {Over(0, -1), Over(1, 1), At(2, 0), Over(3, 1)},
         {1, 3}},
        {"a gap disarms: the edge inside it was not seen",
         {1.0, TEdge::Rising, 0.1},
         {At(0, 0), At(1, 2, true), At(2, 0), At(3, 2)},
         {3}},
    };
    for (const TEdgeCase& row : cases) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(Fired(row), row.Edges);
    }
}

// A sine of 1 Hz sampled every 10 ms: the capture of one second with a quarter before the edge
// starts a quarter second before the rising zero crossing and completes a single time.
TEST(ScopeTrigger, SingleShotKeepsThePreTriggerShareAndCompletesOnce) {
    struct TShare {
        double PreTrigger;
        double From;
        double To;
    };
    for (const TShare share : {TShare{0.25, 0.75, 1.75}, TShare{0.0, 1.0, 2.0},
                               TShare{1.0, 0.0, 1.0}, TShare{2.0, 0.0, 1.0}}) {
        SCOPED_TRACE(share.PreTrigger);
        TSingleShot shot({0.0, TEdge::Rising, 0.1}, 1.0, share.PreTrigger);
        std::vector<double> completed;
        // Starts at the top of the sine, so the first rising crossing is at 1 s.
        for (int i = 0; i <= 400; ++i) {
            const double t = 0.25 + i * 0.01;
            const double volts = std::sin(2 * std::numbers::pi * t);
            if (shot.Feed(At(t, std::fabs(volts) < 1e-9 ? 0.0 : volts)))
                completed.push_back(t);
        }
        ASSERT_TRUE(shot.EdgeTime().has_value());
        EXPECT_NEAR(*shot.EdgeTime(), 1.0, 1e-9);
        EXPECT_NEAR(shot.From(), share.From, 1e-9);
        EXPECT_NEAR(shot.To(), share.To, 1e-9);
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_NEAR(completed[0], std::max(share.To, 1.0), 1e-9);
    }
}

} // namespace
