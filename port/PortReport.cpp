/*
 * Keeps the chosen port's findings at the front of the list, in order of arrival.
 */
#include "PortReport.h"

#include <algorithm>
#include <iterator>

namespace platform {

void PortReport::AddChosenFinding(Finding finding) {
    // Runs before the duplicate test, so a blocking repeat of a warning still counts.
    if (finding.Level == Finding::Severity::Blocks)
        ChosenUsable = false;
    const bool repeated =
        std::any_of(Findings.begin(), Findings.end(),
                    [&finding](const Finding& f) { return f.Text == finding.Text; });
    if (repeated)
        return;
    Findings.insert(std::next(Findings.begin(), static_cast<std::ptrdiff_t>(ChosenFindings)),
                    std::move(finding));
    ++ChosenFindings;
}

} // namespace platform
