#pragma once

// Session files read back by Debian's sigrok-cli, a reader we did not write: what its CSV output
// says of a file's channels, samplerate and values.

#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace sigrok_cli {

// What a command printed on standard output, and its exit status.
struct TCommandOutput {
    std::string Out;
    int Status = -1;
};

inline TCommandOutput RunCommand(const std::string& command) {
    TCommandOutput result;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
        result.Out.append(buffer, n);
    result.Status = pclose(pipe);
    return result;
}

inline bool HaveSigrokCli() {
    return RunCommand("command -v sigrok-cli").Status == 0;
}

inline std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The file as sigrok-cli reads it: its header's channels and samplerate lines, and the rows of
// values after the units' line, each split at its commas.
struct TSigrokView {
    std::string Channels;
    std::string Samplerate;
    std::vector<std::vector<std::string>> Rows;
    int Status = -1;
};

inline TSigrokView ReadBack(const std::string& path) {
    TSigrokView view;
    const TCommandOutput output = RunCommand("sigrok-cli -i '" + path + "' -O csv");
    view.Status = output.Status;
    bool values = false;
    for (const std::string& line : LinesOf(output.Out)) {
        if (line.rfind("; Channels ", 0) == 0)
            view.Channels = line;
        else if (line.rfind("; Samplerate: ", 0) == 0)
            view.Samplerate = line.substr(14);
        else if (line.rfind("V DC", 0) == 0)
            values = true;
        else if (values) {
            std::vector<std::string> row;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, ',');)
                row.push_back(cell);
            view.Rows.push_back(row);
        }
    }
    return view;
}

} // namespace sigrok_cli

#define SKIP_WITHOUT_SIGROK_CLI()                                                                  \
    if (!sigrok_cli::HaveSigrokCli())                                                              \
    GTEST_SKIP() << "sigrok-cli is not installed (scripts/install-deps.sh installs it)"
