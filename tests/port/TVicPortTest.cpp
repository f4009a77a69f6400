#include "TVicPort.h"

#include "SimulatedPort.h"

#include <gtest/gtest.h>

namespace {

using platform::SimulatedPort;

TEST(TVicPort, OpensOnceAndReportsTheFlag) {
    SimulatedPort backend;
    {
        TVicPort driver(backend);
        EXPECT_FALSE(driver.IsOpen());
        EXPECT_TRUE(driver.OpenDriver());
        EXPECT_TRUE(driver.OpenDriver());
        EXPECT_EQ(backend.OpenCalls(), 1);
        driver.CloseDriver();
        driver.CloseDriver();
        EXPECT_EQ(backend.CloseCalls(), 1);
        EXPECT_FALSE(driver.IsOpen());
    }
    EXPECT_EQ(backend.CloseCalls(), 2); // destruction closes once more
}

TEST(TVicPort, FailedOpenIsRetriedAndNeverClosedButAtDestruction) {
    SimulatedPort backend;
    backend.SetOpenResult(0);
    {
        TVicPort driver(backend);
        EXPECT_FALSE(driver.OpenDriver());
        EXPECT_FALSE(driver.OpenDriver());
        EXPECT_EQ(backend.OpenCalls(), 2);
        driver.CloseDriver();
        EXPECT_EQ(backend.CloseCalls(), 0);
        // Transfers pass through whatever the flag says.
        driver.WritePort(0x378, 0x55);
        EXPECT_EQ(driver.ReadPort(0x378), 0x55);
    }
    EXPECT_EQ(backend.CloseCalls(), 1);
}

} // namespace
