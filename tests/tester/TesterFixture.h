#pragma once

#include "BusTrace.h"
#include "SimulatedPort.h"
#include "TestFiles.h"
#include "Tester.h"

#include <gtest/gtest.h>
#include <string>

// A tester in a fresh temporary folder that stands for the executable's, on a simulated printer
// port with one module at LPT1, address 144.
class TesterFixture : public testing::Test {
protected:
    TesterFixture() { Port.AddModule(platform::SimulatedPort::Port::Lpt1, 144); }

    std::string SettingsPath() const { return Folder + "/korvan12.ini"; }

    void WriteSettings(const std::string& content) const { WriteBytes(SettingsPath(), content); }
    std::string ReadSettings() const { return ReadBytes(SettingsPath()); }

    TemporaryFolder Temporary;
    std::string Folder = Temporary.Path;
    double Seconds = 0.0;
    platform::SimulatedPort Port{[this] { return Seconds; }};
    TTester Tester{Port, Folder + "/korvan12"};
};
