#include "ScpiStatusPages.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A snapshot with a text in every place a client or a build can put one.
TScpiStatus Sample() {
    TScpiStatus status;
    status.Version = "1.0\"beta\\2\n";
    status.HostName = "bench7";
    status.Module = "LPT1 address 144";
    status.PortUp = true;
    status.ModulePresent = true;
    status.Run = "a run of 100 samples is in progress (ABORt ends it)";
    status.SamplesTotal = 12345;
    status.RunsTotal = 7;
    status.Clients = {"192.0.2.7:40312", "127.0.0.1:5555"};
    status.MaxClients = 4;
    status.Errors = {{-113, 3}, {201, 1}};
    status.LastErrors = {{12.0, -113, "Undefined header; <script>alert('x')</script>&"}};
    status.Readings = {{"144A", 1.25}, {"144B", 9.9e37}, {"150A", -0.0004}};
    status.AddressStrings = {"TCPIP::bench7::5025::SOCKET", "TCPIP::bench7::5026::SOCKET"};
    return status;
}

TEST(ScpiStatusPages, EscapesLabelValuesAndMarkup) {
    const struct {
        const char* Text;
        const char* Label;
        const char* Markup;
    } cases[] = {
        {"144A", "144A", "144A"},
        {"a\"b", "a\\\"b", "a&quot;b"},
        {"a\\b", "a\\\\b", "a\\b"},
        {"line\nnext", "line\\nnext", "line\nnext"},
        {"<b>&amp;</b>", "<b>&amp;</b>", "&lt;b&gt;&amp;amp;&lt;/b&gt;"},
        {"it's", "it's", "it&#39;s"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(PrometheusLabelValue(c.Text), c.Label);
        EXPECT_EQ(MarkupEscaped(c.Text), c.Markup);
    }
}

// The exposition format as Prometheus parses it: every family announced by HELP and TYPE before
// its samples, every name prefixed, each sample a name, its labels, a value.
TEST(ScpiStatusPages, MetricsAreInTheExpositionFormatEveryNamePrefixed) {
    const std::string text = ScpiMetrics(Sample());
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    std::set<std::string> helped;
    std::set<std::string> typed;
    std::set<std::string> sampled;
    for (const std::string& line : Lines(text)) {
        SCOPED_TRACE(line);
        if (line.rfind("# HELP ", 0) == 0) {
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_EQ(name.rfind("korvan12_", 0), 0U);
            EXPECT_TRUE(helped.insert(name).second) << "two HELP lines";
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            const std::string type = line.substr(line.find(' ', 7) + 1);
            EXPECT_TRUE(type == "gauge" || type == "counter") << type;
            EXPECT_EQ(type == "counter", name.size() > 6 && name.ends_with("_total"));
            EXPECT_TRUE(helped.contains(name)) << "TYPE before HELP";
            EXPECT_TRUE(typed.insert(name).second) << "two TYPE lines";
            continue;
        }
        const std::string name = line.substr(0, line.find_first_of("{ "));
        EXPECT_EQ(name.rfind("korvan12_", 0), 0U);
        EXPECT_TRUE(typed.contains(name)) << "a sample before its TYPE";
        sampled.insert(name);
    }
    EXPECT_EQ(sampled, (std::set<std::string>{"korvan12_reading_volts", "korvan12_samples_total",
                                              "korvan12_runs_total", "korvan12_clients",
                                              "korvan12_max_clients", "korvan12_errors_total",
                                              "korvan12_port_up", "korvan12_module_present",
                                              "korvan12_build_info"}));
    // The samples, as a scrape reads them.
    for (const char* sample : {
             "\nkorvan12_reading_volts{channel=\"144A\"} 1.25\n",
             "\nkorvan12_reading_volts{channel=\"144B\"} 9.9e+37\n",
             "\nkorvan12_reading_volts{channel=\"150A\"} -4e-04\n",
             "\nkorvan12_samples_total 12345\n",
             "\nkorvan12_runs_total 7\n",
             "\nkorvan12_clients 2\n",
             "\nkorvan12_max_clients 4\n",
             "\nkorvan12_errors_total{code=\"-113\"} 3\n",
             "\nkorvan12_errors_total{code=\"201\"} 1\n",
             "\nkorvan12_port_up 1\n",
             "\nkorvan12_module_present 1\n",
             "\nkorvan12_build_info{version=\"1.0\\\"beta\\\\2\\n\"} 1\n",
         }) {
        SCOPED_TRACE(sample);
        EXPECT_TRUE(Has(text, sample));
    }
    // A port not held says so in both gauges.
    TScpiStatus down = Sample();
    down.PortUp = false;
    down.ModulePresent = false;
    const std::string downText = ScpiMetrics(down);
    EXPECT_TRUE(Has(downText, "\nkorvan12_port_up 0\n"));
    EXPECT_TRUE(Has(downText, "\nkorvan12_module_present 0\n"));
}

TEST(ScpiStatusPages, IdentificationNamesTheInstrumentAndEachTransport) {
    TScpiStatus status = Sample();
    status.Module = "LPT2 address <9>";
    const TScpiInterface where{"lab0",
                               false,
                               "192.0.2.10",
                               "255.255.255.0",
                               "02:00:00:00:00:01",
                               "192.0.2.1",
                               "http://192.0.2.10:80"};
    const std::string xml = ScpiIdentification(status, where);
    for (const char* part : {
             "<LXIDevice xmlns=\"http://www.lxistandard.org/InstrumentIdentification/1.0\"",
             "\n  <Manufacturer>KORVAN</Manufacturer>\n  <Model>KORVAN-12</Model>\n"
             "  <SerialNumber>0</SerialNumber>\n"
             "  <FirmwareRevision>1.0&quot;beta\\2\n</FirmwareRevision>\n",
             "<UserDescription>KORVAN-12 at LPT2 address &lt;9&gt; on bench7</UserDescription>",
             "<IdentificationURL>http://192.0.2.10:80/lxi/identification</IdentificationURL>",
             "<Interface xsi:type=\"NetworkInformation\" InterfaceType=\"LXI\" IPType=\"IPv4\" "
             "InterfaceName=\"lab0\">\n"
             "    <InstrumentAddressString>TCPIP::bench7::5025::SOCKET</InstrumentAddressString>\n"
             "    <InstrumentAddressString>TCPIP::bench7::5026::SOCKET</InstrumentAddressString>\n"
             "    <Hostname>bench7</Hostname>\n    <IPAddress>192.0.2.10</IPAddress>\n"
             "    <SubnetMask>255.255.255.0</SubnetMask>\n"
             "    <MACAddress>02:00:00:00:00:01</MACAddress>\n    <Gateway>192.0.2.1</Gateway>\n",
             "  </Interface>\n  <LXIVersion>1.4</LXIVersion>\n</LXIDevice>\n",
         }) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(Has(xml, part)) << xml;
    }
    EXPECT_FALSE(Has(xml, "<9>"));
}

TEST(ScpiStatusPages, TheStatusPageShowsEveryTextEscaped) {
    const std::string page = ScpiStatusPage(Sample());
    for (const char* part : {
             "<title>KORVAN-12 on bench7</title>",
             "<tr><th>Module</th><td>LPT1 address 144</td></tr>",
             "<tr><th>Port</th><td>taken; the module answers</td></tr>",
             "<tr><th>Run</th><td>a run of 100 samples is in progress (ABORt ends it)</td></tr>",
             "<li><code>TCPIP::bench7::5025::SOCKET</code></li>",
             "<h2>Clients (2 of 4)</h2>\n<ul>\n<li>192.0.2.7:40312</li>\n<li>127.0.0.1:5555</li>",
             "<li>12 s ago: -113, Undefined header; "
             "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;</li>",
         }) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(Has(page, part)) << page;
    }
    EXPECT_FALSE(Has(page, "<script>"));
    TScpiStatus waiting = Sample();
    waiting.PortUp = false;
    waiting.PortProblem = "waiting for LPT1 (/dev/parport0): busy <held>";
    EXPECT_TRUE(Has(ScpiStatusPage(waiting),
                    "<tr><th>Port</th><td>waiting for LPT1 (/dev/parport0): busy &lt;held&gt;"));
}

} // namespace
