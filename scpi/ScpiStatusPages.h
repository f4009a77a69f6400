#pragma once

// What the server tells of itself over HTTP, as text: the lab's monitoring (Prometheus's text
// exposition format, every name prefixed korvan12_), the LXI identification document and the
// status page, each made from a snapshot of the instrument and the server. No socket and no
// HTTP: ScpiHttp serves them, and tests read them here.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct TScpiStatus {
    std::string Version;  // the program's
    std::string HostName; // the machine's
    std::string Module;   // where the module is looked for: "LPT1 address 144"
    bool PortUp = false;  // the port is taken
    bool ModulePresent = false;
    std::string PortProblem; // why the port is not taken; empty while it is
    std::string Run;         // what the run of samples is doing
    long long SamplesTotal = 0;
    long long RunsTotal = 0;
    std::vector<std::string> Clients; // the raw SCPI connections' peers
    std::size_t Links = 0;            // VXI-11 links, which count against the same limit
    std::size_t MaxClients = 0;
    std::map<int, long long> Errors; // by code, since the start
    struct TError {
        double Age; // seconds ago
        int Code;
        std::string Text; // the code's text, then the detail
    };
    std::vector<TError> LastErrors;         // oldest first
    std::map<std::string, double> Readings; // the last one of each channel, volts
    // One VISA resource string for each transport served ("TCPIP::bench7::5025::SOCKET").
    std::vector<std::string> AddressStrings;
};

// The network facts of the interface a request came in on, for the identification document.
struct TScpiInterface {
    std::string Name; // "eth0"; empty when not known
    bool V6 = false;
    std::string Address;
    std::string Mask;
    std::string Mac;
    std::string Gateway;
    std::string BaseUrl; // "http://bench7:8080", where the document is served
};

// A label value in the exposition format: backslash, double quote and line feed escaped.
std::string PrometheusLabelValue(std::string_view text);
// Text in HTML or XML, in an element or an attribute: & < > " ' escaped.
std::string MarkupEscaped(std::string_view text);

std::string ScpiMetrics(const TScpiStatus& status);
std::string ScpiIdentification(const TScpiStatus& status, const TScpiInterface& where);
std::string ScpiStatusPage(const TScpiStatus& status);

// What every program's identification answers to: the LXI identification schema's namespace.
inline constexpr const char* LxiIdentificationNamespace =
    "http://www.lxistandard.org/InstrumentIdentification/1.0";
