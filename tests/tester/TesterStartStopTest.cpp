#include "IniFile.h"
#include "TesterFixture.h"
#include "TesterProbe.h"

#include <cstdlib>
#include <optional>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using StartStop = TesterFixture;

TEST_F(StartStop, WithoutSettingsUsesTheDefaultsAndWritesThreeRegisters) {
    EXPECT_EQ(Tester.ModuleAddress(), 0);
    EXPECT_EQ(TTesterProbe(Tester).OutputText(), "2048");
    const TStartResult r = Tester.Start();
    EXPECT_EQ(r.PortIndex, 0);
    EXPECT_EQ(r.AddressText, "144");
    EXPECT_EQ(Tester.PortName(), "");
    EXPECT_EQ(TTesterProbe(Tester).Delay(), 10);
    EXPECT_EQ(TTesterProbe(Tester).ControlByte(), 0);
    EXPECT_EQ(TTesterProbe(Tester).AdcScale(), RangeScale[Range10V]);
    EXPECT_EQ(TTesterProbe(Tester).DacScale(), RangeScale[Range10V]);
    EXPECT_EQ(TakeBus(Port), "146<-0, 144<-8, 145<-0");
    EXPECT_EQ(Port.State(0).OutputCount, 2048);
    EXPECT_EQ(Port.OpenCalls(), 1);

    Tester.Stop();
    EXPECT_EQ(ReadSettings(), "[Setup]\nPort=\nAddress=144\n");
    EXPECT_TRUE(Port.Transfers().empty()); // Stop touches no register
    EXPECT_EQ(Port.CloseCalls(), 2);       // closed, then released
    EXPECT_FALSE(Tester.HoldsDriver());
}

TEST_F(StartStop, AddressSettingKeepsItsLowByteOrFallsBackTo144) {
    const struct {
        const char* Value;
        std::uint8_t Address;
        const char* Writes;
    } cases[] = {
        {"255", 255, "1<-0, 255<-8, 0<-0"},
        {"254", 254, "0<-0, 254<-8, 255<-0"},
        {"300", 44, "46<-0, 44<-8, 45<-0"},
        {"-1", 255, "1<-0, 255<-8, 0<-0"},
        {"256", 0, "2<-0, 0<-8, 1<-0"},
        {"0x90", 144, "146<-0, 144<-8, 145<-0"},
        {"$1FF", 255, "1<-0, 255<-8, 0<-0"},
        {" \"12\" ", 12, "14<-0, 12<-8, 13<-0"},
        {"12abc", 144, "146<-0, 144<-8, 145<-0"},
        {"", 144, "146<-0, 144<-8, 145<-0"},
        {"2147483648", 144, "146<-0, 144<-8, 145<-0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        WriteSettings(std::string("[Setup]\nAddress=") + c.Value + "\n");
        TTester tester(Port, Folder + "/korvan12");
        Port.ClearTransfers();
        EXPECT_EQ(tester.Start().AddressText, FormatInteger(c.Address));
        EXPECT_EQ(tester.ModuleAddress(), c.Address);
        EXPECT_EQ(TakeWrites(Port), c.Writes);
    }
}

TEST_F(StartStop, PortNameIsKeptAsReadAndOnlyExactLpt2SelectsTheSecondPort) {
    const struct {
        const char* Line;
        const char* Name;
        int Index;
        bool Lpt2;
    } cases[] = {
        {"Port=LPT2", "LPT2", 1, true},  {"port = LPT2\t", "LPT2", 1, true},
        {"Port=lpt2", "lpt2", 0, false}, {"Port=LPT3", "LPT3", 0, false},
        {"Port=", "", 0, false},         {"Port=\"LPT2 \"", "LPT2 ", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        WriteSettings(std::string("[setup]\r\n") + c.Line + "\r\n");
        TTester tester(Port, Folder + "/korvan12");
        Port.ClearTransfers();
        EXPECT_EQ(tester.Start().PortIndex, c.Index);
        EXPECT_EQ(tester.PortName(), c.Name);
        const auto steps = DecodeBus(Port.Transfers());
        ASSERT_EQ(steps.size(), 3u);
        for (const BusStep& step : steps)
            EXPECT_EQ(step.Lpt2, c.Lpt2);
        tester.Stop();
        // What was read goes back unchanged, so another run reads the same name.
        EXPECT_EQ(platform::IniFile(SettingsPath()).ReadString("Setup", "Port", "?"), c.Name);
    }
}

TEST_F(StartStop, StopChangesOnlyPortAndAddressInAFileWithMore) {
    WriteSettings("; bench 3\r\n[Other]\r\nPort=X\r\n\r\n[Setup]\r\nDelay=25\r\nPort=LPT2\r\n"
                  "Address=300\r\nNote=keep\r\n");
    Tester.Start();
    EXPECT_EQ(TTesterProbe(Tester).Delay(), 25);
    EXPECT_EQ(Tester.ModuleAddress(), 44);
    Tester.SelectPort(0);
    Tester.Stop();
    EXPECT_EQ(ReadSettings(),
              "; bench 3\r\n[Other]\r\nPort=X\r\n\r\n[Setup]\r\nDelay=25\r\nPort=LPT1\r\n"
              "Address=44\r\nNote=keep\r\n");
}

TEST_F(StartStop, SelectPortActsOnlyOnTheTwoListEntries) {
    Tester.Start();
    Port.ClearTransfers();
    Tester.SelectPort(1);
    EXPECT_EQ(Tester.PortName(), "LPT2");
    Tester.SelectPort(-1);
    Tester.SelectPort(2);
    EXPECT_EQ(Tester.PortName(), "LPT2");
    Tester.SelectPort(0);
    EXPECT_EQ(Tester.PortName(), "LPT1");
    Tester.SelectPort(1);
    EXPECT_TRUE(Port.Transfers().empty());
    Tester.Stop();
    EXPECT_EQ(ReadSettings(), "[Setup]\nPort=LPT2\nAddress=144\n");
}

TEST_F(StartStop, SetAddressTextTakesOnlyValidNumbersAndWritesNothing) {
    Tester.Start();
    Port.ClearTransfers();
    const struct {
        const char* Text;
        std::uint8_t Address;
    } steps[] = {{"300", 44}, {" 12", 12}, {"", 12},     {"12 ", 12},
                 {"abc", 12}, {"-1", 255}, {"$90", 144}, {"144", 144}};
    for (const auto& step : steps) {
        Tester.SetAddressText(step.Text);
        EXPECT_EQ(Tester.ModuleAddress(), step.Address) << "'" << step.Text << "'";
    }
    EXPECT_TRUE(Port.Transfers().empty());
}

TEST_F(StartStop, FailedStopKeepsEverythingAndCanBeTriedAgain) {
    WriteSettings("[Setup]\nPort=LPT2\nAddress=100\n");
    Tester.Start();
    Tester.SelectPort(0);
    Tester.SetAddressText("200");
    ASSERT_EQ(chmod(SettingsPath().c_str(), 0444), 0);
    try {
        Tester.Stop();
        FAIL() << "Stop succeeded on a read-only settings file";
    } catch (const platform::IniWriteError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + SettingsPath());
    }
    EXPECT_EQ(ReadSettings(), "[Setup]\nPort=LPT2\nAddress=100\n");
    EXPECT_TRUE(Tester.HoldsDriver());
    EXPECT_EQ(Port.CloseCalls(), 0);
    EXPECT_EQ(Tester.PortName(), "LPT1");
    EXPECT_EQ(Tester.ModuleAddress(), 200);

    ASSERT_EQ(chmod(SettingsPath().c_str(), 0644), 0);
    Tester.Stop();
    EXPECT_EQ(ReadSettings(), "[Setup]\nPort=LPT1\nAddress=200\n");
    EXPECT_EQ(Port.CloseCalls(), 2);
}

TEST_F(StartStop, FailedDriverOpenChangesNothingInStart) {
    Port.SetOpenResult(0);
    EXPECT_EQ(Tester.Start().AddressText, "144");
    EXPECT_EQ(TakeWrites(Port), "146<-0, 144<-8, 145<-0");
    Tester.Stop();
    EXPECT_EQ(Port.CloseCalls(), 1); // never open: closed only when released
}

TEST_F(StartStop, SettingsAreLookedForInTheExecutablesFolder) {
    EXPECT_EQ(Tester.SettingsPath(), Folder + "/korvan12.ini");
    TTester bare(Port, "korvan12");
    EXPECT_EQ(bare.SettingsPath(), "korvan12.ini");
}

// A file saved with CR CR LF line ends gives the port name a CR at its end. It is written back so
// that the next Start reads the same name, and the close succeeds.
TEST_F(StartStop, APortNameWithACrFromACrCrLfFileGoesBackAsRead) {
    WriteSettings("[Setup]\r\r\nPort=LPT2\r\r\nAddress=100\r\r\n");
    EXPECT_EQ(Tester.Start().PortIndex, 0);
    EXPECT_EQ(Tester.PortName(), "LPT2\r");
    Tester.Stop();
    EXPECT_EQ(Port.CloseCalls(), 2);
    TTester next(Port, Folder + "/korvan12");
    next.Start();
    EXPECT_EQ(next.PortName(), "LPT2\r");
}

// Both keys go into one new version of the file: a reader never sees the port without the address.
TEST_F(StartStop, StopReplacesTheSettingsFileOnce) {
    WriteSettings("[Setup]\nPort=LPT2\nAddress=100\n");
    Tester.Start();
    Tester.SelectPort(0);
    Tester.SetAddressText("200");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, Folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    Tester.Stop();
    alignas(inotify_event) char buffer[4096];
    int replacements = 0;
    for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            replacements += (event->mask & IN_MOVED_TO) != 0 ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    close(watch);
    EXPECT_EQ(replacements, 1);
    EXPECT_EQ(ReadSettings(), "[Setup]\nPort=LPT1\nAddress=200\n");
}

// The environment of one test, put back afterwards.
class Environment {
public:
    void Set(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        Saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        Apply(name, value);
    }
    ~Environment() {
        for (auto it = Saved.rbegin(); it != Saved.rend(); ++it)
            Apply(it->first, it->second);
    }

private:
    static void Apply(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> Saved;
};

// A program that any user starts from a folder only root can write keeps its settings in the
// user's configuration folder, in a folder named after the program, made by the first Stop.
TEST_F(StartStop, SettingsInTheUsersConfigurationFolder) {
    const struct {
        const char* Name;
        std::optional<std::string> ConfigHome;
        std::optional<std::string> Home;
        std::string Expected; // below the test folder
    } cases[] = {
        {"XDG_CONFIG_HOME", Folder + "/config", Folder + "/home", "/config"},
        {"XDG_CONFIG_HOME with a slash at the end", Folder + "/config/", Folder + "/home",
         "/config"},
        {"relative XDG_CONFIG_HOME is not used", "config", Folder + "/home", "/home/.config"},
        {"empty XDG_CONFIG_HOME", "", Folder + "/home", "/home/.config"},
        {"no XDG_CONFIG_HOME", std::nullopt, Folder + "/home", "/home/.config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Environment environment;
        environment.Set("XDG_CONFIG_HOME", c.ConfigHome);
        environment.Set("HOME", c.Home);
        std::filesystem::remove_all(Folder + "/config");
        std::filesystem::remove_all(Folder + "/home");
        const std::string folder = Folder + c.Expected + "/korvan12-sim";

        TTester tester(Port, Folder + "/program/korvan12-sim", TSettingsPlace::UserConfig);
        EXPECT_EQ(tester.SettingsPath(), folder + "/korvan12.ini");
        EXPECT_EQ(tester.Start().AddressText, "144");
        tester.SetAddressText("12");
        tester.Stop();
        EXPECT_EQ(ReadBytes(folder + "/korvan12.ini"), "[Setup]\nPort=\nAddress=12\n");
        struct stat status {};
        ASSERT_EQ(stat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u) << "the user's own folder";

        TTester next(Port, Folder + "/program/korvan12-sim", TSettingsPlace::UserConfig);
        EXPECT_EQ(next.Start().AddressText, "12");
    }
}

TEST_F(StartStop, AConfigurationFolderThatCannotBeMadeFailsTheStopLikeAnyWrite) {
    Environment environment;
    WriteBytes(Folder + "/file", "not a folder");
    environment.Set("XDG_CONFIG_HOME", Folder + "/file");
    TTester tester(Port, Folder + "/korvan12-sim", TSettingsPlace::UserConfig);
    tester.Start();
    Port.ClearTransfers();
    try {
        tester.Stop();
        FAIL() << "Stop succeeded";
    } catch (const platform::IniWriteError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Unable to write to " + Folder + "/file/korvan12-sim/korvan12.ini");
    }
    EXPECT_TRUE(tester.HoldsDriver());
    EXPECT_EQ(Port.CloseCalls(), 0);
}

} // namespace
