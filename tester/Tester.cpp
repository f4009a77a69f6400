#include "Tester.h"

#include "ExecutablePath.h"
#include "IniFile.h"
#include "Module.h"
#include "ModuleBus.h"
#include "UserFolders.h"

namespace {

constexpr const char* SettingsFileName = "korvan12.ini";
constexpr const char* Section = "Setup";
constexpr std::uint8_t DefaultDelay = 10;

// An address or delay keeps the low 8 bits of its number, in two's complement: -1 gives 255.
std::uint8_t LowByte(std::int32_t value) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFF);
}

} // namespace

// The one reading of the stored settings: the window's Start and every program that takes the
// module options come here, so that they use the same port and address for the same file.
TStoredSettings ReadStoredSettings(const std::string& settingsPath,
                                   const std::string& portByDefault) {
    const platform::IniFile ini(settingsPath);
    TStoredSettings stored;
    const std::string port = ini.ReadString(Section, "Port", portByDefault);
    stored.PortText = port;
    stored.Port = platform::LptNamed(port);
    if (!port.empty() && !platform::LptCalled(port))
        stored.PortWarning = "the stored port '" + port + "' (" + settingsPath +
                             ") is not LPT1 or LPT2; LPT1 is used, as the window does";

    // A value that is not a valid number, an empty one included, gives the default.
    const std::string address = ini.ReadString(Section, "Address", std::string());
    const TParseResult parsed = ParseInteger(address);
    if (parsed.Position == 0) {
        stored.Address = LowByte(parsed.Value);
        if (parsed.Value < 0 || parsed.Value > 255)
            stored.AddressWarning = "the stored address '" + address + "' (" + settingsPath +
                                    ") is not from 0 to 255; " + FormatInteger(stored.Address) +
                                    " (its low 8 bits) is used, as the window does";
    } else if (!address.empty()) {
        stored.AddressWarning = "the stored address '" + address + "' (" + settingsPath +
                                ") is not a number; " + FormatInteger(DefaultModuleAddress) +
                                " is used, as the window does";
    }
    const TParseResult delay = ParseInteger(ini.ReadString(Section, "Delay", std::string()));
    stored.Delay = delay.Position == 0 ? LowByte(delay.Value) : DefaultDelay;
    return stored;
}

TPortChoice ResolvePortChoice(bool simulated, std::optional<platform::Lpt> port,
                              std::optional<std::uint8_t> address,
                              const std::string& settingsPath) {
    TPortChoice choice;
    if (!simulated && (!port || !address)) {
        const TStoredSettings stored = ReadStoredSettings(settingsPath);
        // A stored value that a given one replaces is neither used nor reported.
        if (!port) {
            choice.Port = stored.Port;
            if (!stored.PortWarning.empty())
                choice.Warnings.push_back(stored.PortWarning);
        }
        if (!address) {
            choice.Address = stored.Address;
            if (!stored.AddressWarning.empty())
                choice.Warnings.push_back(stored.AddressWarning);
        }
    }
    if (port)
        choice.Port = *port;
    if (address)
        choice.Address = *address;
    return choice;
}

TTester::TTester(platform::PortBackend& backend, std::string executablePath)
    : Bus(std::make_unique<TModuleBus>(backend)), ExecutablePath(std::move(executablePath)) {}

TTester::TTester(platform::PortBackend& backend, std::string executablePath, TSettingsPlace place)
    : Bus(std::make_unique<TModuleBus>(backend)), ExecutablePath(std::move(executablePath)),
      Place(place) {}

TTester::~TTester() = default;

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
    // The stored text itself, whatever it is: it is written back as it was read. Without one the
    // port stays as it is.
    const TStoredSettings stored = ReadStoredSettings(SettingsPath(), Bus->PortName());
    Bus->SetPortName(stored.PortText);
    Address = stored.Address;
    Delay = stored.Delay;
}

void TTester::Choose(const TPortChoice& choice) {
    // What was written to the modules of one port says nothing of the other's.
    if (choice.Port != Bus->Port())
        ForgetWritten();
    Bus->SetPortName(platform::NameOf(choice.Port));
    Address = choice.Address;
}

TStartResult TTester::Start() {
    ReadSettings();

    // Whether the driver opened is not acted on: a closed port shows as a module that does not
    // answer, and the backend says why where it can.
    Bus->Open();
    ForgetWritten();

    TStartResult result{static_cast<int>(platform::IndexOf(Bus->Port())), FormatInteger(Address)};

    ControlByte = 0;
    WriteControl(Address, ControlByte);
    AdcScale = RangeScale[Range10V];
    DacScale = RangeScale[Range10V];
    const TOutputBytes output = OutputBytes(ZeroVoltsCount);
    Bus->SetPort(DataRegister0(Address), output.High);
    Bus->SetPort(DataRegister1(Address), output.Low);
    return result;
}

bool TTester::OpenPort() {
    const bool opened = Bus->Open();
    ForgetWritten();
    return opened;
}

void TTester::Attach(const TModuleSettings& settings) {
    OpenPort();
    SelectSettings(settings);
}

void TTester::SelectSettings(const TModuleSettings& settings) {
    std::uint8_t control = ControlWithDacRange(0, settings.OutputRange);
    control = ControlWithAdcRange(control, settings.InputRange);
    ControlByte = ControlWithInput(control, settings.Input);
    WriteControl(Address, ControlByte);
    AdcScale = RangeScale[AdcRangeOf(ControlByte)];
    DacScale = RangeScale[DacRangeOf(ControlByte)];
}

TModuleSettings TTester::Settings() const {
    return {Input(), InputRange(), OutputRange()};
}

void TTester::Detach() {
    Bus->Close();
    ForgetWritten();
}

bool TTester::HoldsDriver() const {
    return Bus->HoldsDriver();
}

const std::string& TTester::PortName() const {
    return Bus->PortName();
}

platform::Lpt TTester::Port() const {
    return Bus->Port();
}

void TTester::UsePort(platform::Lpt port) {
    Bus->SetPortName(platform::NameOf(port));
}

std::uint8_t TTester::ModuleAddress() const {
    return Address;
}

void TTester::SetModuleAddress(std::uint8_t address) {
    Address = address;
}

bool TTester::OpenPortAlone() {
    const bool reaching = Bus->OpenOnly(Bus->Port());
    // A port lost and taken again may carry modules reset or swapped meanwhile.
    if (reaching != Reaching)
        ForgetWritten();
    Reaching = reaching;
    return reaching;
}

std::string TTester::PortProblem() const {
    const auto opening = Bus->Opening(Bus->Port());
    return opening ? opening->Problem : std::string();
}

std::string TTester::PortDevice() const {
    const auto opening = Bus->Opening(Bus->Port());
    return opening ? opening->Device : std::string();
}

std::optional<platform::PortOpening> TTester::Opening(platform::Lpt port) const {
    return Bus->Opening(port);
}

std::string TTester::OpeningProblem(platform::Lpt port) const {
    const auto opening = Bus->Opening(port);
    if (opening && !opening->Problem.empty())
        return opening->Problem;
    return std::string(platform::NameOf(port)) + " cannot be opened";
}

std::string TTester::SwitchPortAlone(platform::Lpt port) {
    const platform::Lpt served = Bus->Port();
    if (port == served)
        return {};
    if (!Bus->OpenOnly(port))
        return OpeningProblem(port);
    Bus->CloseOnly(served);
    Bus->SetPortName(platform::NameOf(port));
    return {};
}

void TTester::Stop() {
    platform::IniFile ini(SettingsPath());
    // A folder that cannot be made shows as the write's failure.
    if (Place == TSettingsPlace::UserConfig)
        platform::MakePrivateFolders(platform::FolderOf(ini.Path()));
    ini.WriteStrings(Section, {{"Port", Bus->PortName()}, {"Address", FormatInteger(Address)}});
    Bus->Close();
    ForgetWritten();
}

void TTester::SelectPort(int index) {
    for (const platform::Lpt lpt : platform::BothLpts)
        if (platform::IndexOf(lpt) == static_cast<std::size_t>(index)) {
            if (lpt != Bus->Port())
                ForgetWritten();
            Bus->SetPortName(platform::NameOf(lpt));
        }
}

void TTester::SetAddressText(const std::string& text) {
    const TParseResult parsed = ParseInteger(text);
    if (parsed.Position == 0)
        Address = LowByte(parsed.Value);
}
