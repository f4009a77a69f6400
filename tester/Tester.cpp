#include "Tester.h"

#include "ExecutablePath.h"
#include "IniFile.h"
#include "UserFolders.h"

namespace {

constexpr const char* SettingsFileName = "korvan12.ini";
constexpr const char* Section = "Setup";
constexpr std::uint8_t DefaultAddress = 144;
constexpr std::uint8_t DefaultDelay = 10;

// An address or delay keeps the low 8 bits of its number, in two's complement: -1 gives 255.
std::uint8_t LowByte(std::int32_t value) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFF);
}

// A value that is not a valid number, an empty one included, gives the default.
std::uint8_t ReadByteSetting(const platform::IniFile& ini, const char* key,
                             std::uint8_t defaultValue) {
    const TParseResult parsed = ParseInteger(ini.ReadString(Section, key, std::string()));
    return parsed.Position == 0 ? LowByte(parsed.Value) : defaultValue;
}

} // namespace

TTester::TTester(platform::PortBackend& backend, std::string executablePath)
    : Bus(backend), ExecutablePath(std::move(executablePath)) {}

TTester::TTester(platform::PortBackend& backend, std::string executablePath, TSettingsPlace place)
    : Bus(backend), ExecutablePath(std::move(executablePath)), Place(place) {}

std::string TTester::SettingsPath() const {
    const std::string folder = platform::FolderOf(ExecutablePath);
    if (Place == TSettingsPlace::UserConfig) {
        const std::string config = platform::UserConfigFolder();
        if (!config.empty())
            return config + '/' + ExecutablePath.substr(folder.size()) + '/' + SettingsFileName;
    }
    return folder + SettingsFileName;
}

void TTester::ReadSettings() {
    const platform::IniFile ini(SettingsPath());
    Bus.SetPortName(ini.ReadString(Section, "Port", Bus.PortName()));
    Address = ReadByteSetting(ini, "Address", DefaultAddress);
    Delay = ReadByteSetting(ini, "Delay", DefaultDelay);
}

TStartResult TTester::Start() {
    ReadSettings();

    // Whether the driver opened is not acted on: a closed port shows as a module that does not
    // answer, and the backend says why where it can.
    Bus.Open();

    TStartResult result{static_cast<int>(platform::IndexOf(Bus.Port())), FormatInteger(Address)};

    ControlByte = 0;
    Bus.SetPort(ControlRegister(Address), ControlByte);
    AdcScale = RangeScale[Range10V];
    DacScale = RangeScale[Range10V];
    const TOutputBytes output = OutputBytes(ZeroVoltsCount);
    Bus.SetPort(DataRegister0(Address), output.High);
    Bus.SetPort(DataRegister1(Address), output.Low);
    return result;
}

void TTester::OpenPort() {
    Bus.Open();
}

void TTester::Attach(std::uint8_t controlByte) {
    OpenPort();
    ControlByte = controlByte;
    Bus.SetPort(ControlRegister(Address), ControlByte);
    AdcScale = RangeScale[AdcRangeOf(ControlByte)];
    DacScale = RangeScale[DacRangeOf(ControlByte)];
}

void TTester::Detach() {
    Bus.Close();
}

void TTester::Stop() {
    platform::IniFile ini(SettingsPath());
    // A folder that cannot be made shows as the write's failure.
    if (Place == TSettingsPlace::UserConfig)
        platform::MakePrivateFolders(platform::FolderOf(ini.Path()));
    ini.WriteStrings(Section, {{"Port", Bus.PortName()}, {"Address", FormatInteger(Address)}});
    Bus.Close();
}

void TTester::SelectPort(int index) {
    for (const platform::Lpt lpt : platform::BothLpts)
        if (platform::IndexOf(lpt) == static_cast<std::size_t>(index))
            Bus.SetPortName(platform::NameOf(lpt));
}

void TTester::SetAddressText(const std::string& text) {
    const TParseResult parsed = ParseInteger(text);
    if (parsed.Position == 0)
        Address = LowByte(parsed.Value);
}
