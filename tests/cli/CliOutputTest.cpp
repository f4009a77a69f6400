// read --output FILE and --format sr in process on a recorded simulated bench of two modules: the
// file holds exactly what standard output would have, the session file the run's volts as
// sigrok-cli reads them, the bus the same bytes whatever the results go to, a stop mid-run leaves a
// whole file, and what cannot be written is refused before the port is touched.
#include "CliFixture.h"
#include "SigrokCli.h"

#include <filesystem>
#include <sys/stat.h>

namespace {

using platform::SimulatedPort;

class CliOutput : public CliFixture {
protected:
    CliOutput() {
        Port.AddModule(SimulatedPort::Port::Lpt1, 48,
                       [](double seconds) { return platform::BenchSignal(48, seconds); });
    }

    // A run from time 0 with an empty bus record.
    TResult RunFromStart(const std::vector<std::string>& arguments) {
        Seconds = 0.0;
        Port.ClearTransfers();
        return Run(arguments);
    }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::vector<std::string> With(std::vector<std::string> arguments,
                              const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// Every format and both kinds of run: the file's bytes are standard output's, and the bus sees the
// same bytes either way.
TEST_F(CliOutput, TheFileHoldsExactlyWhatStandardOutputWould) {
    const std::vector<std::vector<std::string>> runs = {
        {"read", "--samples", "4", "--interval", "100"},
        {"read", "--samples", "4", "--interval", "100", "--format", "csv"},
        {"read", "--samples", "3", "--interval", "250", "--format", "jsonl", "--input", "B"},
        {"read", "--channels", "144A,48A,48B:1", "--samples", "3", "--format", "csv"},
        {"read", "--channels", "48A,144A", "--samples", "2", "--format", "jsonl"},
        {"read", "--channels", "144B", "--samples", "2", "--format", "text"},
    };
    for (const auto& arguments : runs) {
        std::string line;
        for (const std::string& argument : arguments)
            line += argument + " ";
        SCOPED_TRACE(line);
        const TResult shown = RunFromStart(arguments);
        ASSERT_EQ(shown.Status, ExitSuccess) << shown.Err;
        ASSERT_FALSE(shown.Out.empty());
        const std::string bus = TakeBus(Port);
        const std::string path = Folder + "/results";
        const TResult filed = RunFromStart(With(arguments, {"--output", path}));
        EXPECT_EQ(filed.Status, ExitSuccess) << filed.Err;
        EXPECT_EQ(filed.Out, "");
        EXPECT_EQ(filed.Err, shown.Err);
        EXPECT_EQ(ReadBytes(path), shown.Out);
        EXPECT_EQ(TakeBus(Port), bus);
        // The spool left nothing behind; the file has no execute bit.
        EXPECT_EQ(Entries(), (std::vector<std::string>{"results"}));
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07111, 0u);
        std::filesystem::remove(path);
    }
}

// The session file of a run, read back by sigrok-cli, against the CSV of the same run: one analog
// channel per channel named as it, the interval as its samplerate, every reading's volts (to the
// CSV's four decimals) and no value where the CSV has none (over range).
TEST_F(CliOutput, TheSessionFileCarriesTheRunsVoltsAsSigrokCliReadsThem) {
    SKIP_WITHOUT_SIGROK_CLI();
    const struct {
        std::vector<std::string> Arguments;
        const char* Channels;
        const char* Samplerate;
        std::size_t Columns;
        bool Overrange; // a channel at a range its signal passes
    } cases[] = {
        {{"read", "--samples", "12", "--interval", "100"},
         "; Channels (1/1): 144A",
         "10 Hz",
         1,
         false},
        {{"read", "--samples", "6", "--interval", "500", "--input", "B", "--address", "48"},
         "; Channels (1/1): 48B",
         "2 Hz",
         1,
         false},
        {{"read", "--channels", "144A:0.4,48A,144B", "--samples", "40", "--interval", "40"},
         "; Channels (3/3): 144A, 48A, 144B",
         "25 Hz",
         3,
         true},
        {{"read", "--channels", "48A,144A:1", "--duration", "2", "--interval", "0.5"},
         "; Channels (2/2): 48A, 144A",
         "2 kHz",
         2,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Channels);
        const TResult csv = RunFromStart(With(c.Arguments, {"--format", "csv"}));
        ASSERT_EQ(csv.Status, ExitSuccess) << csv.Err;
        const std::string bus = TakeBus(Port);
        const std::string path = Folder + "/run.sr";
        const TResult sr = RunFromStart(With(c.Arguments, {"--format", "sr", "--output", path}));
        ASSERT_EQ(sr.Status, ExitSuccess) << sr.Err;
        EXPECT_EQ(sr.Out, "");
        EXPECT_EQ(TakeBus(Port), bus);

        const sigrok_cli::TSigrokView view = sigrok_cli::ReadBack(path);
        EXPECT_EQ(view.Status, 0);
        EXPECT_EQ(view.Channels, c.Channels);
        EXPECT_EQ(view.Samplerate, c.Samplerate);
        // The CSV's volts, reading after reading (its fourth field; empty over range).
        std::vector<std::string> volts;
        const std::vector<std::string> rows = Lines(csv.Out);
        for (std::size_t i = 1; i < rows.size(); ++i) {
            std::vector<std::string> fields;
            std::istringstream cells(rows[i]);
            for (std::string cell; std::getline(cells, cell, ',');)
                fields.push_back(cell);
            ASSERT_GE(fields.size(), 5u);
            volts.push_back(fields[3]);
        }
        ASSERT_EQ(view.Rows.size() * c.Columns, volts.size());
        bool sawOverrange = false;
        for (std::size_t scan = 0; scan < view.Rows.size(); ++scan) {
            ASSERT_EQ(view.Rows[scan].size(), c.Columns) << "scan " << scan;
            for (std::size_t channel = 0; channel < c.Columns; ++channel) {
                const std::string& seen = view.Rows[scan][channel];
                const std::string& logged = volts[scan * c.Columns + channel];
                if (logged.empty()) {
                    sawOverrange = true;
                    EXPECT_EQ(seen, "nan") << "scan " << scan << " channel " << channel;
                } else {
                    EXPECT_NEAR(std::stod(seen), std::stod(logged), 0.00005)
                        << "scan " << scan << " channel " << channel;
                }
            }
        }
        // 144A's 2.5 V sine passes the 1 V and 0.4 V ranges through most of its period.
        EXPECT_EQ(sawOverrange, c.Overrange);
        std::filesystem::remove(path);
    }
}

// A stop mid-run (Ctrl-C) ends it as a normal end, and the file holds every whole scan taken.
TEST_F(CliOutput, AStopMidRunLeavesAWholeFile) {
    SKIP_WITHOUT_SIGROK_CLI();
    int sleeps = 0;
    OnSleep = [&] {
        if (++sleeps == 25)
            Stop = 1;
    };
    const std::string path = Folder + "/stopped.sr";
    const TResult sr = RunFromStart({"read", "--channels", "144A,48A", "--samples", "0",
                                     "--interval", "100", "--format", "sr", "--output", path});
    EXPECT_EQ(sr.Status, ExitSuccess) << sr.Err;
    const sigrok_cli::TSigrokView view = sigrok_cli::ReadBack(path);
    EXPECT_EQ(view.Channels, "; Channels (2/2): 144A, 48A");
    // One scan before the first wait, then one after each wait but the one the stop cut short.
    EXPECT_EQ(view.Rows.size(), 25u);

    Stop = 0;
    sleeps = 0;
    const std::string csvPath = Folder + "/stopped.csv";
    const TResult csv = RunFromStart(
        {"read", "--samples", "0", "--interval", "100", "--format", "csv", "--output", csvPath});
    EXPECT_EQ(csv.Status, ExitSuccess) << csv.Err;
    const std::vector<std::string> rows = Lines(ReadBytes(csvPath));
    ASSERT_EQ(rows.size(), 26u);
    EXPECT_EQ(rows.front(), "seconds,id,count,volts,overrange");
    EXPECT_EQ(rows.back().rfind("2.400000,244,", 0), 0u) << rows.back();
}

// What the command line or the file refuses, before the port is touched.
TEST_F(CliOutput, WhatCannotBeWrittenIsRefusedBeforeThePort) {
    ASSERT_EQ(mkfifo((Folder + "/fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(Folder + "/folder");
    const struct {
        std::vector<std::string> Arguments;
        int Status;
        std::string Err;
    } cases[] = {
        {{"read", "--format", "sr"},
         ExitUsage,
         "--format sr needs --output FILE: a session file is a zip, written whole when the run "
         "ends, and cannot go to standard output"},
        {{"read", "--format", "sr", "--output", "x.sr", "--interval", "0"},
         ExitUsage,
         "--format sr needs an --interval that makes a whole number of scans a second (such as "
         "1000, 100, 1 or 0.5), as a session file keeps its samplerate in whole hertz, not 0"},
        {{"read", "--format", "sr", "--output", "x.sr", "--interval", "3"},
         ExitUsage,
         "--format sr needs an --interval that makes a whole number of scans a second (such as "
         "1000, 100, 1 or 0.5), as a session file keeps its samplerate in whole hertz, not 3"},
        {{"read", "--output", ""}, ExitUsage, "--output needs a file name"},
        {{"scan", "--output", "x"}, ExitUsage, "scan takes no option --output"},
        {{"read", "--format", "sr", "--output", Folder + "/fifo", "--interval", "100"},
         ExitFailure,
         "cannot write " + Folder + "/fifo: "},
        {{"read", "--output", Folder + "/folder"},
         ExitFailure,
         "cannot write " + Folder + "/folder: "},
        {{"read", "--channels", "144A", "--output", Folder + "/none/x.csv"},
         ExitFailure,
         "cannot write " + Folder + "/none/x.csv: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Err);
        const TResult result = RunFromStart(c.Arguments);
        EXPECT_EQ(result.Status, c.Status);
        EXPECT_EQ(result.Out, "");
        EXPECT_EQ(Lines(result.Err).front().rfind("korvan12-cli: " + c.Err, 0), 0u) << result.Err;
        EXPECT_TRUE(Port.Transfers().empty());
        EXPECT_EQ(Port.OpenCalls(), 0);
    }
}

} // namespace
