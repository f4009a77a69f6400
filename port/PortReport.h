#pragma once

// What a backend finds between this user and a printer port, in terms every front end can print
// without knowing the backend: lines about the machine's ports, and problems with their remedies.

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// One problem found, for the operator.
struct Finding {
    enum class Severity {
        Blocks, // the chosen port cannot be used until it is remedied
        Warns,  // the port can be used, but something is off (another port, a slow adapter)
    };
    Severity Level = Severity::Blocks;
    std::string Subject; // what it is about: "LPT1 (/dev/parport0)", "module ppdev", "raw port I/O"
    std::string Text;    // what is wrong, one short sentence without the subject
    // What to do, a command where there is one. Empty for a port held by another device: the
    // text names the holder and its remedy in the words of the standard-error line.
    std::string Remedy;
};

struct PortReport {
    // What the backend sees of the machine's ports and of how the chosen one opened, one line
    // each, without line ends.
    std::vector<std::string> Lines;
    // Every problem found, those of the chosen port first.
    std::vector<Finding> Findings;
    std::size_t ChosenFindings = 0; // how many of Findings are about the chosen port
    // The chosen port was opened; a backend that does not tell has nothing that could fail.
    bool Opened = true;
    // No finding blocks the chosen port.
    bool ChosenUsable = false;

    // Adds a finding about the chosen port unless one with the same text is there, and makes the
    // port unusable when it blocks.
    void AddChosenFinding(Finding finding);
    bool Usable() const { return Opened && ChosenUsable; }
};

} // namespace platform
