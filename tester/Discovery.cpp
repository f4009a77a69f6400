// Scanning the selected printer port for modules.
#include "Module.h"
#include "ModuleBus.h"
#include "Tester.h"

namespace {

// Modules are strapped to multiples of 4; 252 would put the control register past 255.
constexpr unsigned LastCandidate = 248;
constexpr unsigned CandidateStep = 4;
constexpr std::size_t MaxReportLength = 100;

} // namespace

std::vector<TCandidateReading> TTester::ReadCandidates() {
    std::vector<TCandidateReading> readings;
    for (unsigned candidate = 0; candidate <= LastCandidate; candidate += CandidateStep) {
        const auto address = static_cast<std::uint8_t>(candidate);
        readings.push_back({address, Bus->ReadPort(ControlRegister(address))});
    }
    return readings;
}

std::vector<TCandidateReading> TTester::ScanPort(platform::Lpt port) {
    const std::string used = Bus->PortName();
    Bus->SetPortName(platform::NameOf(port));
    std::vector<TCandidateReading> readings = ReadCandidates();
    // The name as it was, also a stored text that is neither LPT1 nor LPT2.
    Bus->SetPortName(used);
    return readings;
}

TPortScan TTester::ScanPortAlone(platform::Lpt port) {
    if (port == Bus->Port())
        return {ScanPort(port), {}};
    if (!Bus->OpenOnly(port))
        return {{}, OpeningProblem(port)};
    TPortScan scan{ScanPort(port), {}};
    Bus->CloseOnly(port);
    return scan;
}

std::string TTester::FindModule() {
    std::string hits;
    for (const TCandidateReading& reading : ReadCandidates()) {
        if (reading.IdByte == ModuleIdByte) {
            hits += FormatInteger(reading.Address);
            hits += ' ';
        }
    }
    std::string report = hits.empty()
                             ? std::string("KORVAN-12: module not found")
                             : "KORVAN-12: printer port: " + Bus->PortName() + ", address: " + hits;
    if (report.size() > MaxReportLength)
        report.resize(MaxReportLength);
    return report;
}
