#include "ScpiStatusPages.h"

#include "ScpiInstrument.h"

#include <array>
#include <charconv>
#include <cmath>

namespace {

// The shortest text that reads back as the same double; Prometheus's own spellings for the rest.
std::string Number(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    std::array<char, 32> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return {text.data(), result.ptr};
}

struct TMetric {
    const char* Name;
    const char* Type;
    const char* Help;
};

// One family: its HELP and TYPE lines, then its samples.
void Family(std::string& out, const TMetric& metric) {
    out += "# HELP ";
    out += metric.Name;
    out += ' ';
    out += metric.Help;
    out += "\n# TYPE ";
    out += metric.Name;
    out += ' ';
    out += metric.Type;
    out += '\n';
}

void Sample(std::string& out, const char* name, std::string_view label, std::string_view value,
            double number) {
    out += name;
    if (!label.empty()) {
        out += '{';
        out += label;
        out += "=\"";
        out += PrometheusLabelValue(value);
        out += "\"}";
    }
    out += ' ';
    out += Number(number);
    out += '\n';
}

void Element(std::string& out, const char* indent, const char* name, std::string_view text) {
    out += indent;
    out += '<';
    out += name;
    out += '>';
    out += MarkupEscaped(text);
    out += "</";
    out += name;
    out += ">\n";
}

void Row(std::string& out, const char* name, std::string_view text) {
    out += "<tr><th>";
    out += name;
    out += "</th><td>";
    out += MarkupEscaped(text);
    out += "</td></tr>\n";
}

} // namespace

std::string PrometheusLabelValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string MarkupEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string ScpiMetrics(const TScpiStatus& status) {
    std::string out;
    Family(out, {"korvan12_reading_volts", "gauge",
                 "The last reading of each channel (module address and input), in volts; "
                 "9.9e+37 over range."});
    for (const auto& [channel, volts] : status.Readings)
        Sample(out, "korvan12_reading_volts", "channel", channel, volts);
    Family(out, {"korvan12_samples_total", "counter",
                 "Readings taken from the module, by runs of samples and measurements."});
    Sample(out, "korvan12_samples_total", {}, {}, static_cast<double>(status.SamplesTotal));
    Family(out, {"korvan12_runs_total", "counter",
                 "Runs of samples started (INITiate, READ?); a viewer's yielding runs are not "
                 "counted."});
    Sample(out, "korvan12_runs_total", {}, {}, static_cast<double>(status.RunsTotal));
    Family(out,
           {"korvan12_clients", "gauge", "SCPI clients served: raw connections and VXI-11 links."});
    Sample(out, "korvan12_clients", {}, {},
           static_cast<double>(status.Clients.size() + status.Links));
    Family(out, {"korvan12_max_clients", "gauge",
                 "SCPI clients served at once at most (--max-clients)."});
    Sample(out, "korvan12_max_clients", {}, {}, static_cast<double>(status.MaxClients));
    Family(out, {"korvan12_errors_total", "counter",
                 "Errors queued for any connection, by SCPI error code."});
    for (const auto& [code, count] : status.Errors)
        Sample(out, "korvan12_errors_total", "code", std::to_string(code),
               static_cast<double>(count));
    Family(out, {"korvan12_port_up", "gauge", "1 while the printer port is held, else 0."});
    Sample(out, "korvan12_port_up", {}, {}, status.PortUp ? 1.0 : 0.0);
    Family(out, {"korvan12_module_present", "gauge",
                 "1 when the module answered the last transfer that could tell, else 0."});
    Sample(out, "korvan12_module_present", {}, {}, status.ModulePresent ? 1.0 : 0.0);
    Family(out, {"korvan12_build_info", "gauge", "The program's version, as *IDN? gives it."});
    Sample(out, "korvan12_build_info", "version", status.Version, 1.0);
    return out;
}

std::string ScpiIdentification(const TScpiStatus& status, const TScpiInterface& where) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LXIDevice xmlns=\"";
    out += LxiIdentificationNamespace;
    out += "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    Element(out, "  ", "Manufacturer", ScpiIdentity::Maker);
    Element(out, "  ", "Model", ScpiIdentity::Model);
    Element(out, "  ", "SerialNumber", ScpiIdentity::SerialNumber);
    Element(out, "  ", "FirmwareRevision", status.Version);
    Element(out, "  ", "ManufacturerDescription",
            std::string(ScpiIdentity::Model) +
                " data-acquisition module on a printer port, as a SCPI instrument");
    // The module has no serial number: its place tells it from another bench's.
    Element(out, "  ", "UserDescription",
            std::string(ScpiIdentity::Model) + " at " + status.Module + " on " + status.HostName);
    Element(out, "  ", "IdentificationURL", where.BaseUrl + "/lxi/identification");
    out += "  <Interface xsi:type=\"NetworkInformation\" InterfaceType=\"LXI\" IPType=\"";
    out += where.V6 ? "IPv6" : "IPv4";
    out += '"';
    if (!where.Name.empty())
        out += " InterfaceName=\"" + MarkupEscaped(where.Name) + '"';
    out += ">\n";
    for (const std::string& address : status.AddressStrings)
        Element(out, "    ", "InstrumentAddressString", address);
    Element(out, "    ", "Hostname", status.HostName);
    Element(out, "    ", "IPAddress", where.Address);
    Element(out, "    ", "SubnetMask", where.Mask);
    Element(out, "    ", "MACAddress", where.Mac);
    Element(out, "    ", "Gateway", where.Gateway);
    // The host's network is its administrator's, not this program's to configure.
    Element(out, "    ", "DHCPEnabled", "false");
    Element(out, "    ", "AutoIPEnabled", "false");
    out += "  </Interface>\n";
    Element(out, "  ", "LXIVersion", "1.4");
    out += "</LXIDevice>\n";
    return out;
}

std::string ScpiStatusPage(const TScpiStatus& status) {
    const std::string title = std::string(ScpiIdentity::Model) + " on " + status.HostName;
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<title>" +
                      MarkupEscaped(title) + "</title></head>\n<body>\n<h1>" +
                      MarkupEscaped(title) + "</h1>\n<table>\n";
    Row(out, "Module", status.Module);
    Row(out, "Port",
        status.PortUp
            ? (status.ModulePresent ? "taken; the module answers" : "taken; no module answers")
            : status.PortProblem);
    Row(out, "Run", status.Run);
    Row(out, "Samples taken", std::to_string(status.SamplesTotal));
    Row(out, "Version", status.Version);
    out += "</table>\n<h2>Resources</h2>\n<ul>\n";
    for (const std::string& address : status.AddressStrings)
        out += "<li><code>" + MarkupEscaped(address) + "</code></li>\n";
    out += "</ul>\n<h2>Clients (" + std::to_string(status.Clients.size() + status.Links) + " of " +
           std::to_string(status.MaxClients) + ")</h2>\n<ul>\n";
    for (const std::string& client : status.Clients)
        out += "<li>" + MarkupEscaped(client) + "</li>\n";
    if (status.Links > 0)
        out += "<li>" + std::to_string(status.Links) + " VXI-11 link" +
               (status.Links == 1 ? "" : "s") + "</li>\n";
    out += "</ul>\n<h2>Last errors</h2>\n<ul>\n";
    for (auto error = status.LastErrors.rbegin(); error != status.LastErrors.rend(); ++error)
        out += "<li>" + std::to_string(static_cast<long long>(error->Age)) +
               " s ago: " + std::to_string(error->Code) + ", " + MarkupEscaped(error->Text) +
               "</li>\n";
    out += "</ul>\n<p><a href=\"/lxi/identification\">identification</a> &middot; "
           "<a href=\"/metrics\">metrics</a></p>\n</body></html>\n";
    return out;
}
