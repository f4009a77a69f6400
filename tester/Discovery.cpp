// Scanning the selected printer port for modules.
#include "Tester.h"

namespace {

// Modules are strapped to multiples of 4; 252 would put the control register past 255.
constexpr unsigned LastCandidate = 248;
constexpr unsigned CandidateStep = 4;
constexpr std::size_t MaxReportLength = 100;

} // namespace

std::string TTester::FindModule() {
    std::string hits;
    for (unsigned candidate = 0; candidate <= LastCandidate; candidate += CandidateStep) {
        const auto address = static_cast<std::uint8_t>(candidate);
        if (Bus.ReadPort(ControlRegister(address)) == ModuleIdByte) {
            hits += FormatInteger(address);
            hits += ' ';
        }
    }
    std::string report = hits.empty()
                             ? std::string("KORVAN-12: module not found")
                             : "KORVAN-12: printer port: " + Bus.PortName() + ", address: " + hits;
    if (report.size() > MaxReportLength)
        report.resize(MaxReportLength);
    return report;
}
