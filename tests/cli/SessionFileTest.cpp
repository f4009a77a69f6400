// The sigrok session file of read --format sr, read back by Debian's sigrok-cli (a reader we did
// not write): the channels' names, the samplerate and every value as sigrok-cli sees them; the file
// whole and with no execute bit, the spool gone with the run, and what stands under a name refused
// as for every file the user names.
#include "SessionFile.h"

#include "SigrokCli.h"
#include "TestFiles.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace {

using sigrok_cli::ReadBack;
using sigrok_cli::TSigrokView;

TEST(SessionFile, SigrokCliReadsTheChannelsRateAndValuesWritten) {
    SKIP_WITHOUT_SIGROK_CLI();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* Name;
        std::vector<std::string> Channels;
        std::uint64_t Samplerate;
        std::vector<double> Volts; // scan after scan; NaN for an overrange reading
        const char* SamplerateSeen;
        std::vector<std::vector<std::string>> Rows;
    } cases[] = {
        {"one channel",
         {"144A"},
         10,
         {0.0098, -2.5, 9.99, 0.0},
         "10 Hz",
         {{"0.0098"}, {"-2.5"}, {"9.99"}, {"0"}}},
        {"three channels of two modules",
         {"144A", "144B", "48A"},
         1000,
         {1.5, -0.0049, 3.25, 2.0, 0.0, -3.25},
         "1 kHz",
         {{"1.5", "-0.0049", "3.25"}, {"2", "0", "-3.25"}}},
        {"an overrange reading is no value",
         {"144A", "144B"},
         2,
         {nan, 1.0, 0.25, nan},
         "2 Hz",
         {{"nan", "1"}, {"0.25", "nan"}}},
        {"a scan cut short by the stop is left out",
         {"144A", "144B"},
         20000,
         {1.0, 2.0, 3.0},
         "20 kHz",
         {{"1", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TemporaryFolder folder;
        const std::string path = folder.Path + "/run.sr";
        TSessionFile file(path, c.Channels, c.Samplerate);
        ASSERT_EQ(file.Problem(), "");
        for (const double volts : c.Volts)
            ASSERT_TRUE(file.Add(std::isnan(volts) ? 10.0 : volts, std::isnan(volts)));
        ASSERT_EQ(file.Finish(), "");
        const TSigrokView view = ReadBack(path);
        EXPECT_EQ(view.Status, 0);
        std::string names;
        for (const std::string& channel : c.Channels)
            names += (names.empty() ? "" : ", ") + channel;
        const std::string count = std::to_string(c.Channels.size());
        EXPECT_EQ(view.Channels, "; Channels (" + count + "/" + count + "): " + names);
        EXPECT_EQ(view.Samplerate, c.SamplerateSeen);
        EXPECT_EQ(view.Rows, c.Rows);
        // The file alone is left in the folder, with no execute bit.
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path))
            entries.push_back(entry.path().filename().string());
        EXPECT_EQ(entries, std::vector<std::string>{"run.sr"});
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07111, 0u);
    }
}

// A long run: more values than one block of the spool and of the reader, each where it belongs.
TEST(SessionFile, ALongRunComesBackValueForValue) {
    SKIP_WITHOUT_SIGROK_CLI();
    const TemporaryFolder folder;
    const std::string path = folder.Path + "/long.sr";
    constexpr int Scans = 40000;
    TSessionFile file(path, {"0A", "248B"}, 100);
    ASSERT_EQ(file.Problem(), "");
    // Counts that a float carries exactly, as sigrok-cli prints them.
    for (int scan = 0; scan < Scans; ++scan) {
        ASSERT_TRUE(file.Add(scan, false));
        ASSERT_TRUE(file.Add(-scan / 4.0, false));
    }
    ASSERT_EQ(file.Finish(), "");
    const TSigrokView view = ReadBack(path);
    ASSERT_EQ(view.Rows.size(), static_cast<std::size_t>(Scans));
    for (int scan = 0; scan < Scans; scan += 997) {
        std::ostringstream second;
        second << -scan / 4.0;
        EXPECT_EQ(view.Rows[static_cast<std::size_t>(scan)],
                  (std::vector<std::string>{std::to_string(scan), second.str()}))
            << "scan " << scan;
    }
}

TEST(SessionFile, ANameThatCannotTakeTheFileIsRefusedBeforeTheRun) {
    const TemporaryFolder folder;
    ASSERT_EQ(mkfifo((folder.Path + "/fifo.sr").c_str(), 0600), 0);
    std::filesystem::create_directory(folder.Path + "/folder.sr");
    const struct {
        std::string Path;
        const char* Why;
    } cases[] = {
        {folder.Path + "/fifo.sr", "not a regular file"},
        {folder.Path + "/folder.sr", "folder"},
        {folder.Path + "/missing/run.sr", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        TSessionFile file(c.Path, {"144A"}, 10);
        EXPECT_EQ(file.Problem().rfind("cannot write " + c.Path + ": ", 0), 0u) << file.Problem();
        EXPECT_NE(file.Problem().find(c.Why), std::string::npos) << file.Problem();
        EXPECT_FALSE(file.Add(1.0, false));
        EXPECT_EQ(file.Finish(), file.Problem());
    }
}

TEST(SessionFile, AnIntervalGivesAWholeSamplerateOrNone) {
    const struct {
        double IntervalMs;
        std::optional<std::uint64_t> Rate;
        const char* Text;
    } cases[] = {
        {1000, 1, "1 Hz"},       {100, 10, "10 Hz"},        {0.5, 2000, "2 kHz"},
        {1, 1000, "1 kHz"},      {0.001, 1000000, "1 MHz"}, {40, 25, "25 Hz"},
        {0.3, std::nullopt, ""}, {3, std::nullopt, ""},     {2000, std::nullopt, ""},
        {0, std::nullopt, ""},   {-10, std::nullopt, ""},   {0.0004, 2500000, "2500 kHz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionSamplerate(c.IntervalMs), c.Rate) << c.IntervalMs;
        if (c.Rate) {
            EXPECT_EQ(SamplerateText(*c.Rate), c.Text) << c.IntervalMs;
        }
    }
}

} // namespace
