#pragma once

#include "Module.h"
#include "ModuleBus.h"
#include "PortBackend.h"

#include <cstdint>
#include <string>
#include <vector>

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
};

struct TPollTexts {
    std::string IdText;
    std::string CountText;
    std::string VoltsText; // four decimals, or "overrange"
};

// The tester without its window: the register bus, the module address and what was last sent to
// the module. Every operation makes its register accesses at once, through Bus, and returns what
// the window shows. Only Stop can fail (it throws platform::IniWriteError).
//
// The fields are open to the window and to tests, which check the invariants kept by every
// operation: ControlByte is the byte last written to the control register, the scales are those of
// its range fields, and the output count last written is the one OutputText gives.
class TTester {
public:
    // The port backend carries the byte transfers; the settings file lives in the folder of the
    // executable path.
    TTester(platform::PortBackend& backend, std::string executablePath);
    TTester(platform::PortBackend& backend, std::string executablePath, TSettingsPlace place);

    TTester(const TTester&) = delete;
    TTester& operator=(const TTester&) = delete;

    TModuleBus Bus;
    std::uint8_t Address = 0;
    std::uint8_t Delay = 0; // read from the settings, used by nothing
    std::uint8_t ControlByte = 0;
    double AdcScale = 0.0;
    double DacScale = 0.0;
    std::string OutputText = "2048";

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
    // does, and touches no register. Attach opens the port and writes the given control byte, and
    // nothing else: the module keeps the output count it has, so OutputText does not describe the
    // module until SetOutputText. The scales follow the control byte. Detach releases the port
    // without writing the settings. OpenPort opens the port and makes no register access.
    void ReadSettings();
    void OpenPort();
    void Attach(std::uint8_t controlByte);
    void Detach();

    TPollTexts Poll();
    // The reads of Poll, decoded but not formatted.
    TInputReading Measure();
    // One read of the control register: ModuleIdByte when a module answers at Address.
    std::uint8_t Identify();
    std::string SetOutputText(const std::string& text);
    std::string SelectDacRange(std::uint8_t range);
    void SelectAdcRange(std::uint8_t range);
    void SelectInput(std::uint8_t input);
    std::string Reset();

    std::string FindModule();
    // The reads of FindModule on the port named now, one per candidate address in scan order.
    std::vector<TCandidateReading> ReadCandidates();

    // "korvan12.ini" in the executable's folder, or in the user's configuration folder (see
    // TSettingsPlace; beside the executable when the user has no home folder).
    std::string SettingsPath() const;

private:
    std::string ExecutablePath;
    TSettingsPlace Place = TSettingsPlace::BesideExecutable;
};
