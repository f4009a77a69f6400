#pragma once

#include "BusTrace.h"
#include "SimulatedPort.h"
#include "Tester.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>

// A tester in a fresh temporary folder that stands for the executable's, on a simulated printer
// port with one module at LPT1, address 144.
class TesterFixture : public testing::Test {
protected:
    TesterFixture() { Port.AddModule(platform::SimulatedPort::Port::Lpt1, 144); }
    ~TesterFixture() override { std::filesystem::remove_all(Folder); }

    std::string SettingsPath() const { return Folder + "/korvan12.ini"; }

    void WriteSettings(const std::string& content) const {
        std::ofstream(SettingsPath(), std::ios::binary) << content;
    }
    std::string ReadSettings() const {
        std::ifstream in(SettingsPath(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    static std::string MakeFolder() {
        char pattern[] = "/tmp/korvan12-test-XXXXXX";
        const char* folder = mkdtemp(pattern);
        if (folder == nullptr)
            throw std::runtime_error("cannot make a temporary folder");
        return folder;
    }

    std::string Folder = MakeFolder();
    double Seconds = 0.0;
    platform::SimulatedPort Port{[this] { return Seconds; }};
    TTester Tester{Port, Folder + "/korvan12"};
};
