#include "Plot.h"

#include "CliFixture.h"

#include <filesystem>
#include <fstream>

namespace {

class Plots : public CliFixture {};

TEST_F(Plots, ReadAndSelfTestDrawPngOrSvgByTheName) {
    const struct {
        std::vector<std::string> Arguments;
        const char* File;
        std::string Start; // what the file must begin with
    } cases[] = {
        {{"read", "--duration", "10", "--interval", "100"}, "run.png", "\x89PNG\r\n"},
        {{"read", "--duration", "10", "--interval", "100"}, "run.svg", "<?xml"},
        {{"selftest"}, "selftest.png", "\x89PNG\r\n"},
        {{"selftest"}, "selftest.SVG", "<?xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string path = Folder + "/" + c.File;
        std::vector<std::string> arguments = c.Arguments;
        arguments.insert(arguments.end(), {"--plot", path});
        const TResult result = Run(arguments);
        EXPECT_EQ(result.Status, ExitSuccess) << result.Err;
        const std::string bytes = ReadBytes(path);
        EXPECT_EQ(bytes.substr(0, c.Start.size()), c.Start);
        if (c.Start == "<?xml") {
            EXPECT_NE(bytes.find("</svg>"), std::string::npos);
        }
        EXPECT_EQ(std::filesystem::status(path).permissions() &
                      std::filesystem::perms::others_write,
                  std::filesystem::perms::none);
    }
}

TEST_F(Plots, ALinkAtThePictureNameIsReplacedNotWrittenThrough) {
    const std::string victim = Folder + "/victim";
    WriteBytes(victim, "keep");
    const std::string path = Folder + "/run.png";
    std::filesystem::create_symlink(victim, path);
    EXPECT_EQ(Run({"read", "--plot", path}).Status, ExitSuccess);
    EXPECT_EQ(ReadBytes(victim), "keep");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder),
                            std::filesystem::directory_iterator()),
              2);
}

// A picture whose folder is missing, or is no folder, is refused before the run: no sample is
// taken for a picture that could never be written.
TEST_F(Plots, APictureThatCannotBeWrittenIsRefusedBeforeTheRun) {
    std::ofstream(Folder + "/file") << "x";
    for (const auto& [path, why] : std::vector<std::pair<std::string, std::string>>{
             {Folder + "/missing/run.png", "the folder " + Folder + "/missing does not exist"},
             {Folder + "/file/run.svg", Folder + "/file is not a folder"}}) {
        SCOPED_TRACE(path);
        for (const char* command : {"read", "selftest"}) {
            const TResult result = Run({command, "--plot", path});
            EXPECT_EQ(result.Status, ExitFailure);
            EXPECT_EQ(result.Out, "");
            EXPECT_EQ(result.Err,
                      "korvan12-cli: cannot write the picture " + path + ": " + why + "\n");
            EXPECT_TRUE(Port.Transfers().empty()) << "nothing reached the port";
        }
    }
}

} // namespace

namespace {

// A failing self-test is drawn too: its picture is where the reason shows.
TEST_F(Plots, AFailedSelfTestIsDrawnAsWell) {
    platform::SimulatedPort port;
    port.AddModule(platform::SimulatedPort::Port::Lpt1, 144);
    port.SetControlBitsStuck(0x10, 0x00);
    Backend = &port;
    const std::string path = Folder + "/selftest.png";
    const TResult result = Run({"selftest", "--plot", path});
    EXPECT_EQ(result.Status, ExitFailure);
    EXPECT_EQ(ReadBytes(path).substr(0, 4), "\x89PNG");
}

} // namespace

namespace {

// A long fast run keeps a bounded share of its samples for the picture, evenly spread, and counts
// them all.
TEST(ReadPlotSamples, ALongRunIsThinnedEvenly) {
    TReadPlot plot;
    const long long taken = 3 * static_cast<long long>(TReadPlot::MaxSamples) + 5;
    for (long long i = 0; i < taken; ++i)
        plot.Add({static_cast<double>(i), 0.0, i % 10 == 0});
    EXPECT_EQ(plot.Taken, taken);
    EXPECT_EQ(plot.Overrange, (taken + 9) / 10);
    ASSERT_LE(plot.Samples.size(), TReadPlot::MaxSamples);
    ASSERT_GE(plot.Samples.size(), TReadPlot::MaxSamples / 2);
    // Every fourth sample, from the first.
    for (std::size_t i = 0; i < plot.Samples.size(); ++i)
        ASSERT_EQ(plot.Samples[i].Seconds, static_cast<double>(4 * i));
}

} // namespace
