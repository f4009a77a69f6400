// korvan12-cli's pictures: read and selftest with --plot, what the picture shows, its format by
// the name's ending, and what it refuses to write, before the run and after it.
#include "CliFixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

namespace {

class Plots : public CliFixture {};

// The texts an SVG picture shows, in the order drawn.
std::vector<std::string> SvgTexts(const std::string& svg) {
    std::vector<std::string> texts;
    for (auto at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at + 1)) {
        const auto start = svg.find('>', at) + 1;
        std::string text = svg.substr(start, svg.find("</text>", start) - start);
        for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
                 {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}})
            for (auto e = text.find(entity); e != std::string::npos; e = text.find(entity, e + 1))
                text.replace(e, entity.size(), character);
        texts.push_back(text);
    }
    return texts;
}

bool Shows(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The pictures' clock read in UTC, whatever the machine's zone.
class UtcZone {
public:
    UtcZone() {
        if (const char* zone = std::getenv("TZ"))
            Saved = zone;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone() {
        if (Saved)
            setenv("TZ", Saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    UtcZone(const UtcZone&) = delete;
    UtcZone& operator=(const UtcZone&) = delete;

private:
    std::optional<std::string> Saved;
};

// A read run's picture says what was read, when and how often, with axes that fit the range.
TEST_F(Plots, AReadPictureShowsTheRunItsAxesAndLegend) {
    const UtcZone utc;
    Environment.WallClock = [] { return std::time_t{1796000000}; };
    const std::string path = Folder + "/run.svg";
    const TResult result =
        Run({"read", "--in-range", "1", "--duration", "10", "--interval", "100", "--plot", path});
    ASSERT_EQ(result.Status, ExitSuccess) << result.Err;
    const std::vector<std::string> texts = SvgTexts(ReadBytes(path));
    for (const char* text :
         {"KORVAN-12 input A, 1 V range, LPT1 address 144",
          "started 2026-11-30 00:53:20 UTC, a sample every 100 ms", "time since start [s]",
          "input [V]", "input", "range limits \u00b10.9992 V", "overrange (72 of 100 samples)",
          "\u22121.00", "1.00", "0.25", "10"})
        EXPECT_TRUE(Shows(texts, text)) << text;
    // The y axis ends just beyond the range's limits.
    for (const char* text : {"1.25", "\u22121.25", "1.5", "1.50"})
        EXPECT_FALSE(Shows(texts, text)) << text;

    EXPECT_EQ(Run({"read", "--interval", "0", "--samples", "3", "--plot", path}).Status,
              ExitSuccess);
    EXPECT_TRUE(Shows(SvgTexts(ReadBytes(path)),
                      "started 2026-11-30 00:53:20 UTC, samples as fast as the bus goes"));
}

// A self-test's picture carries the verdict the command printed, a heading per range, the
// tolerance, and in its legend only the marks it draws.
TEST_F(Plots, ASelfTestPictureShowsTheVerdictTheRangesAndItsLegend) {
    const std::string path = Folder + "/selftest.svg";
    TResult result = Run({"selftest", "--tolerance", "3", "--plot", path});
    ASSERT_EQ(result.Status, ExitSuccess) << result.Err;
    std::vector<std::string> texts = SvgTexts(ReadBytes(path));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "KORVAN-12 self-test, output to input B, LPT1 address 144");
    EXPECT_EQ(texts[1], Lines(result.Out).back());
    for (const char* text : {"10 V: PASS", "4 V: PASS", "1 V: PASS", "0.4 V: PASS", "expected [V]",
                             "measured [V]", "measured \u2212 expected [counts]", "point",
                             "measured = expected", "tolerance \u00b13.0 input counts"})
        EXPECT_TRUE(Shows(texts, text)) << text;
    EXPECT_FALSE(Shows(texts, "input over its range")) << "no point was over the range";

    // A module whose input range bit is stuck: the failed ranges say so in their headings, the
    // picture's verdict is the printed one, and the overrange marks get their legend entry.
    platform::SimulatedPort port;
    port.AddModule(platform::SimulatedPort::Port::Lpt1, 144);
    port.SetControlBitsStuck(0x10, 0x00);
    Backend = &port;
    result = Run({"selftest", "--plot", path});
    ASSERT_EQ(result.Status, ExitFailure);
    texts = SvgTexts(ReadBytes(path));
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[1], Lines(result.Out).back());
    EXPECT_EQ(texts[1].rfind("FAIL: ", 0), 0u);
    int failed = 0;
    for (const char* range : {"10 V", "4 V", "1 V", "0.4 V"}) {
        const std::vector<std::string> lines = Lines(result.Out);
        const bool rangeFailed =
            std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.rfind(std::string(range) + " ", 0) == 0 &&
                       line.find("FAIL") != std::string::npos;
            });
        failed += rangeFailed ? 1 : 0;
        EXPECT_TRUE(Shows(texts, std::string(range) + (rangeFailed ? ": FAIL" : ": PASS")))
            << range;
    }
    EXPECT_GT(failed, 0);
    EXPECT_TRUE(Shows(texts, "input over its range"));
}

TEST_F(Plots, ReadAndSelfTestDrawPngOrSvgByTheName) {
    const struct {
        std::vector<std::string> Arguments;
        const char* File;
        std::string Start; // what the file must begin with
    } cases[] = {
        {{"read", "--duration", "10", "--interval", "100"}, "run.png", "\x89PNG\r\n"},
        {{"read", "--duration", "10", "--interval", "100"}, "run.svg", "<?xml"},
        {{"read", "--duration", "10", "--interval", "100"}, "run.Png", "\x89PNG\r\n"},
        {{"read", "--duration", "10", "--interval", "100"}, "run.sVg", "<?xml"},
        {{"selftest"}, "selftest.png", "\x89PNG\r\n"},
        {{"selftest"}, "selftest.PNG", "\x89PNG\r\n"},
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

// A link of the user's own, in a folder nobody else can write, is followed as the settings file's
// is: the picture replaces the file it leads to, and the link stays.
TEST_F(Plots, ALinkOfTheUsersOwnLeadsThePictureToItsFile) {
    std::filesystem::create_directory(Folder + "/pictures");
    const std::string target = Folder + "/pictures/run.png";
    WriteBytes(target, "old");
    const std::string path = Folder + "/run.png";
    std::filesystem::create_symlink("pictures/run.png", path);
    const TResult result = Run({"read", "--plot", path});
    EXPECT_EQ(result.Status, ExitSuccess) << result.Err;
    EXPECT_EQ(std::filesystem::read_symlink(path), "pictures/run.png");
    EXPECT_EQ(ReadBytes(target).substr(0, 4), "\x89PNG");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder + "/pictures"),
                            std::filesystem::directory_iterator()),
              1);
}

// What a picture never replaces, and a folder that cannot take one, are refused before the run: no
// sample is taken for a picture that could never be written, and the entry is left as it was.
TEST_F(Plots, APictureThatCannotBeWrittenIsRefusedBeforeTheRun) {
    std::ofstream(Folder + "/file") << "x";
    const std::string readOnly = Folder + "/read-only.png";
    WriteBytes(readOnly, "old");
    std::filesystem::permissions(readOnly, std::filesystem::perms(0444));
    const std::string fifo = Folder + "/fifo.svg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    std::filesystem::create_directory(Folder + "/folder.png");
    std::filesystem::create_directory(Folder + "/shared");
    chmod((Folder + "/shared").c_str(), 02775);
    const std::string planted = Folder + "/shared/run.png";
    std::filesystem::create_symlink(Folder + "/file", planted);
    struct TCase {
        std::string Path;
        std::string Why;
    };
    std::vector<TCase> cases = {
        {Folder + "/missing/run.png", "the folder " + Folder + "/missing does not exist"},
        {Folder + "/file/run.svg", Folder + "/file is not a folder"},
        {readOnly, "The file is read-only"},
        {fifo, "The file is not a regular file but a FIFO"},
        {Folder + "/folder.png", "A folder stands under the name"},
        {planted, "The file is a link in a folder that another user can write, who could have put "
                  "it there; such a link is neither followed nor replaced"},
    };
    if (geteuid() == 0) {
        const std::string device = Folder + "/device.png";
        ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(0, 0)), 0);
        cases.push_back({device, "The file is not a regular file but a character device"});
    }
    const auto kinds = [&] {
        std::string text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder)) {
            const auto status = std::filesystem::symlink_status(entry.path());
            text += entry.path().string() + " " + std::to_string(static_cast<int>(status.type())) +
                    " " + std::to_string(static_cast<int>(status.permissions())) + " " +
                    (std::filesystem::is_regular_file(status) ? ReadBytes(entry.path()) : "") +
                    "\n";
        }
        return text;
    };
    const std::string before = kinds();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        for (const char* command : {"read", "selftest"}) {
            const TResult result = Run({command, "--plot", c.Path});
            EXPECT_EQ(result.Status, ExitFailure);
            EXPECT_EQ(result.Out, "");
            EXPECT_EQ(result.Err,
                      "korvan12-cli: cannot write the picture " + c.Path + ": " + c.Why + "\n");
            EXPECT_TRUE(Port.Transfers().empty()) << "nothing reached the port";
        }
    }
    EXPECT_EQ(kinds(), before);
}

// What stands under the name is looked at again when the picture is written: an entry that came
// while the run went on is refused then, with the run's results given all the same.
TEST_F(Plots, AnEntryThatCameDuringTheRunIsRefusedWhenThePictureIsWritten) {
    const std::string path = Folder + "/run.png";
    OnSleep = [&] {
        if (Seconds > 5.0 && !std::filesystem::exists(std::filesystem::symlink_status(path))) {
            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
    };
    const TResult result =
        Run({"read", "--duration", "10", "--interval", "100", "--format", "csv", "--plot", path});
    EXPECT_EQ(result.Status, ExitFailure);
    const std::vector<std::string> lines = Lines(result.Out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_GT(std::stod(lines.back()), 9.0) << "the run went on to its end";
    EXPECT_EQ(result.Err, "korvan12-cli: cannot write " + path +
                              ": The file is not a regular file but a FIFO\n");
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(path)));
}

// The ending chooses the picture's format whatever its letter case; any other is refused as the
// command line's mistake, before anything is opened.
TEST_F(Plots, APictureNameWithAnotherEndingIsRefused) {
    for (const char* name : {"run.txt", "run", "run.png.txt", "run.jpeg", ".png", "run.csv"}) {
        SCOPED_TRACE(name);
        for (const char* command : {"read", "selftest"}) {
            const TResult result = Run({command, "--plot", Folder + "/" + name});
            EXPECT_EQ(result.Status, ExitUsage);
            EXPECT_EQ(result.Err, "korvan12-cli: --plot needs a file name ending in .png or .svg\n"
                                  "Try 'korvan12-cli --help'.\n");
        }
    }
    EXPECT_EQ(Port.OpenCalls(), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder),
                            std::filesystem::directory_iterator()),
              0);
}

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
