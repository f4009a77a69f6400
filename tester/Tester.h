#pragma once

#include "Channels.h"
#include "Lpt.h"
#include "PortBackend.h"
#include "Vocabulary.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The register bus stays inside the tester: a front end names no register and composes no
// control byte, and what it reads of the tester it reads through the operations below.
class TModuleBus;
// The tests' and the benchmarks' view of a tester's state (testing/TesterProbe.h).
class TTesterProbe;

// The window reads the input this often; a run of samples from the command line keeps to it too
// unless told otherwise.
constexpr int PollIntervalMs = 500;

struct TStartResult {
    int PortIndex; // 0: "LPT1", 1: "LPT2"
    std::string AddressText;
};

// Where the tester keeps its settings file "korvan12.ini".
enum class TSettingsPlace {
    // In the executable's folder. Installed for the bench, the real tester finds a link there to
    // the settings its operators share.
    BesideExecutable,
    // In a folder named after the executable in the user's configuration folder, made on the first
    // Stop: for a program that any user may start from a folder that only root can write.
    UserConfig,
};

// One candidate of a scan: a module address and what its control register gave.
struct TCandidateReading {
    std::uint8_t Address;
    std::uint8_t IdByte;

    // Whether a module answers there.
    bool Answers() const { return IdByte == ModuleIdByte; }
};

// A scan of a port opened for it alone: the readings, or why the port could not be opened.
struct TPortScan {
    std::vector<TCandidateReading> Readings;
    std::string Problem; // "LPT2 (/dev/parport1): busy, ..."; empty when the port was scanned
};

// Whether a module answers at the tester's address: one read of its control register. When none
// does, Problem is the one sentence every program says of it ("no module answers at LPT1 address
// 144 (identification byte 255, not 244)"); empty when one answers.
struct TModuleCheck {
    bool Answers = false;
    std::uint8_t IdByte = 0;
    std::string Problem;
};

// A voltage asked of the output at a range: the count whose voltage lies nearest to it, or, when
// no count of the range comes within half a count, no count and the one sentence that refuses it
// with the range's limits ("12.0000 V is outside the 10 V output range, -9.9894 V to 9.9942 V").
struct TOutputCountOfVolts {
    std::optional<std::uint16_t> Count;
    std::string Refusal;
};
TOutputCountOfVolts OutputCountOfVolts(double volts, TRange range);

// What the settings file holds, read as the window reads it at start: the stored port name as it
// stands (portByDefault when none is stored; only "LPT2" selects the second port), the address
// and the delay, each with its default when missing or not a number. Warnings name each stored
// value that a program taking only LPT1, LPT2 and 0..255 would refuse, with what is used instead,
// for programs that report them rather than show them (empty: nothing to say).
struct TStoredSettings {
    std::string PortText;
    platform::Lpt Port = platform::Lpt::Lpt1;
    std::uint8_t Address = DefaultModuleAddress;
    std::uint8_t Delay = 10;
    std::string PortWarning;
    std::string AddressWarning;
};
TStoredSettings ReadStoredSettings(const std::string& settingsPath,
                                   const std::string& portByDefault = "LPT1");

// The printer port and module address of a program that takes --sim, --port and --address: the
// simulated module's own LPT1 and DefaultModuleAddress for --sim, otherwise the stored settings;
// a port or address given overrides either. Warnings are the stored settings' (none when a given
// value replaced the stored one).
struct TPortChoice {
    platform::Lpt Port = platform::Lpt::Lpt1;
    std::uint8_t Address = DefaultModuleAddress;
    std::vector<std::string> Warnings;
};
TPortChoice ResolvePortChoice(bool simulated, std::optional<platform::Lpt> port,
                              std::optional<std::uint8_t> address, const std::string& settingsPath);

struct TPollTexts {
    std::string IdText;
    std::string CountText;
    std::string VoltsText; // four decimals, or "overrange"
};

// The tester without its window: the register bus, the module address and what was last sent to
// the module. Every operation makes its register accesses at once, through its bus, and returns
// what the window shows. Only Stop can fail (it throws platform::IniWriteError).
//
// Its state is its own. Every operation keeps these invariants, which the tests check through
// TTesterProbe: the control byte is the byte last written to the control register, the scales are
// those of its range fields, and the output count last written is the one the output text gives.
class TTester {
public:
    // The port backend carries the byte transfers; the settings file lives in the folder of the
    // executable path.
    TTester(platform::PortBackend& backend, std::string executablePath);
    TTester(platform::PortBackend& backend, std::string executablePath, TSettingsPlace place);
    ~TTester();

    TTester(const TTester&) = delete;
    TTester& operator=(const TTester&) = delete;

    // Reads the settings, opens the port and puts the module into its defaults: control byte 0,
    // then the output count 2048.
    TStartResult Start();
    // Stores the port name and the module address, both in one replacement of the settings file,
    // then releases the port. When the settings cannot be written it throws before it touches the
    // port and stores neither, so it can be called again.
    void Stop();
    void SelectPort(int index);
    void SetAddressText(const std::string& text);

    // For programs that drive the module without the window and never store the settings:
    // ReadSettings takes the port name, the address and the delay from the settings file as Start
    // does, and touches no register. Attach opens the port and writes the control byte of the
    // settings, and nothing else: the module keeps the output count it has, so the output text
    // does not describe the module until SetOutputText. The scales follow the settings. Detach
    // releases the port without writing the settings. OpenPort opens the port and makes no
    // register access; it gives whether the driver opened.
    void ReadSettings();
    // Points the tester at a port and module address; no register access.
    void Choose(const TPortChoice& choice);
    bool OpenPort();
    void Attach(const TModuleSettings& settings);
    // Attach's one write of the control register, on a port already open.
    void SelectSettings(const TModuleSettings& settings);
    // The settings of the control byte last written (input A, both ranges 10 V before any).
    TModuleSettings Settings() const;
    void Detach();
    // Whether the driver object is held: after OpenPort, Attach or OpenPortAlone until Detach.
    bool HoldsDriver() const;

    // The port named, as stored or chosen ("LPT1", "LPT2", or a stored text that is neither, which
    // selects LPT1), and the port it selects.
    const std::string& PortName() const;
    platform::Lpt Port() const;
    // Names the port to use at the next access; makes no transfer.
    void UsePort(platform::Lpt port);
    // The module address, and the address to use at the next access (no register access).
    std::uint8_t ModuleAddress() const;
    void SetModuleAddress(std::uint8_t address);
    // For a program that serves the port named and leaves the other to other programs, and waits
    // for its port (korvan12-scpi): opens that port alone, or, when it is open, checks that it is
    // still there; no register access. Whether transfers reach it. Such a program never calls
    // OpenPort or Attach, which claim both ports; Detach gives its port back.
    bool OpenPortAlone();
    // Why the port named is not open, as the backend says it ("LPT1 (/dev/parport0): busy, ...");
    // empty when it is open or the backend does not say.
    std::string PortProblem() const;
    // What carries the port named ("/dev/parport0"); empty when the backend does not say.
    std::string PortDevice() const;
    // How the backend left a port at its last opening; nothing where the backend does not say
    // (the simulated one), and then the port opened with the driver.
    std::optional<platform::PortOpening> Opening(platform::Lpt port) const;
    // The one sentence of a port that did not open: the backend's reason, or "LPT2 cannot be
    // opened" where it gives none.
    std::string OpeningProblem(platform::Lpt port) const;
    // For a program that holds its port alone: takes another port alone in its place, the one held
    // given back only once the other is taken. Empty when it switched; otherwise the other port's
    // OpeningProblem, and the port held is kept.
    std::string SwitchPortAlone(platform::Lpt port);

    TPollTexts Poll();
    // The reads of Poll, decoded but not formatted.
    TInputReading Measure();
    // One read of the control register: ModuleIdByte when a module answers at the address.
    std::uint8_t Identify();
    TModuleCheck CheckModule();
    // The check that a reading already made (its identification byte) gives; no register access.
    TModuleCheck CheckOf(const TInputReading& reading) const;
    // The same for a reading of the module at another address on the port (a scan's).
    TModuleCheck CheckOf(const TInputReading& reading, std::uint8_t address) const;
    // "LPT1 address 144": where the tester looks for its module, as messages name it.
    std::string Where() const;

    // The window's bindings: each takes or gives the text the window shows.
    std::string SetOutputText(const std::string& text);
    std::string SelectDacRange(TRange range);
    void SelectAdcRange(TRange range);
    void SelectInput(TInput input);
    std::string Reset();

    // The same operations in the module's own terms, for programs that hold numbers, not texts;
    // each puts on the bus exactly what its text binding does.
    // Sends the count as SetOutputText sends its decimal text, and gives its voltage.
    long double SetOutputCount(std::uint16_t count);
    // Sends the count whose voltage at the output range lies nearest to volts and gives it;
    // nothing, and no register access, when no count of the range comes within half a count.
    std::optional<std::uint16_t> SetOutputVolts(double volts);
    // OutputCountOfVolts at the output range in use; no register access.
    TOutputCountOfVolts OutputCountOf(double volts) const;
    void SetOutputRange(TRange range);
    // Input and input range in one write of the control register, made only when it changes.
    void SelectInputAndRange(TInput input, TRange range);
    std::uint16_t OutputCount() const;
    long double OutputVoltsOf(std::uint16_t count) const;
    TRange OutputRange() const;
    TRange InputRange() const;
    TInput Input() const;

    // What the tester knows of each module on the port in use: the control register cannot be
    // read back, so only the settings last written to it since the port was opened (nothing for a
    // module not written since; every control write of the tester, its own module's included,
    // keeps this).
    std::optional<TModuleSettings> WrittenSettings(std::uint8_t address) const;
    // The output range a scan writes into a module's control byte when it writes the whole byte:
    // the one held for that module (10 V until held otherwise; no register access), and for the
    // tester's own module, once written, its present output range.
    void HoldOutputRange(std::uint8_t address, TRange range);
    TRange HeldOutputRange(std::uint8_t address) const;
    // A scan's visit of a channel, before its reads: one control write of the whole byte (the
    // channel's input and range, the held output range) when the module's written settings are
    // unknown or differ from those, none otherwise; never an output count. Whether it wrote.
    bool SelectChannel(const TChannel& channel);
    // The reads of Poll at the channel's module, decoded at the channel's range.
    TInputReading MeasureChannel(const TChannel& channel);
    // Whether every module of a scan list answers before a run takes anything from it: one read of
    // each module's control register, in the list's order. The one sentence naming those that do
    // not ("no module answers at LPT1 address 48"), or empty when all do.
    std::string CheckChannelModules(const std::vector<TChannel>& channels);
    // A module's output by its address, for a program that sources on several modules: the count
    // nearest volts at the output range held for it (HeldOutputRange), written after one write of
    // its whole control byte where the module's written settings are unknown (then input A at
    // 10 V) or hold another output range (then its input and range kept). The tester's own module
    // takes SetOutputCount's writes. The count, or no register access and the refusal.
    TOutputCountOfVolts SetModuleOutputVolts(std::uint8_t address, double volts);

    std::string FindModule();
    // The reads of FindModule on the port named now, one per candidate address in scan order.
    std::vector<TCandidateReading> ReadCandidates();
    // The same reads on the port named, whichever port the tester uses; it uses it again after.
    std::vector<TCandidateReading> ScanPort(platform::Lpt port);
    // ScanPort for a program that holds the port it uses alone (OpenPortAlone): another port is
    // opened alone for the scan and given back after, the port in use left as it is; when it
    // cannot be opened, nothing is read and the backend's reason is given.
    TPortScan ScanPortAlone(platform::Lpt port);

    // "korvan12.ini" in the executable's folder, or in the user's configuration folder (see
    // TSettingsPlace; beside the executable when the user has no home folder).
    std::string SettingsPath() const;

private:
    friend class TTesterProbe;

    std::unique_ptr<TModuleBus> Bus;
    std::uint8_t Address = 0;
    std::uint8_t Delay = 0; // read from the settings, used by nothing
    std::uint8_t ControlByte = 0;
    // Those of control byte 0 until one is written, so that a program that has not reached its
    // module yet (the SCPI server waiting for its port) works out volts at the 10 V ranges.
    double AdcScale = RangeScale[Range10V];
    double DacScale = RangeScale[Range10V];
    std::string OutputText = "2048";

    // Every control write goes through here, so that WrittenSettings knows it.
    void WriteControl(std::uint8_t address, std::uint8_t control);
    void ForgetWritten();

    std::string ExecutablePath;
    std::array<std::optional<TModuleSettings>, 256> Written{};
    std::array<TRange, 256> HeldOutputRanges{}; // Range10V
    bool Reaching = false;                      // whether OpenPortAlone last found the port open
    TSettingsPlace Place = TSettingsPlace::BesideExecutable;
};
