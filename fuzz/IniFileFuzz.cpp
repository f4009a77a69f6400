// The settings file on arbitrary contents: reading and writing never fail or hang; writing "Port"
// and "Address" (in one replacement) leaves every other line byte for byte as it was, in order; and
// reading back gives what was written.
#include "IniFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <fuzzer/FuzzedDataProvider.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

const std::string& Folder() {
    static const std::string folder = [] {
        // Every run renames and syncs a file; on tmpfs that costs next to nothing.
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        pattern += "/korvan12-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern.data());
        Check(made != nullptr);
        return std::string(made);
    }();
    return folder;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// Lines the two writes may add or change: a "Setup" header, or a "Port" or "Address" key line.
bool MayBeWritten(std::string line) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const std::string text = Trimmed(line);
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        return Lower(Trimmed(text.substr(1, close == std::string::npos ? close : close - 1))) ==
               "setup";
    }
    const std::size_t equals = text.find('=');
    if (text.starts_with(';') || equals == std::string::npos)
        return false;
    const std::string key = Lower(Trimmed(text.substr(0, equals)));
    return key == "port" || key == "address";
}

struct Kept {
    std::vector<std::string> Lines; // with a CR that ends them, without the LF
    bool LastUnterminated = false;
};

// The lines that must survive the writes byte for byte, in order.
Kept KeptLines(const std::string& content) {
    Kept kept;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t newline = content.find('\n', start);
        const std::size_t end = newline == std::string::npos ? content.size() : newline;
        const std::string line = content.substr(start, end - start);
        if (!MayBeWritten(line)) {
            kept.Lines.push_back(line);
            kept.LastUnterminated = newline == std::string::npos;
        }
        start = end + 1;
    }
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string port = input.ConsumeRandomLengthString(64);
    const std::string address = std::to_string(input.ConsumeIntegralInRange(0, 255));
    const std::string before = input.ConsumeRemainingBytesAsString();

    const std::string path = Folder() + "/korvan12.ini";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << before;
    }
    platform::IniFile ini(path);
    ini.ReadString("Setup", "Port", "");
    ini.ReadString("Setup", "Address", "");

    // Only a line feed cannot be stored; a CR can, quoted where it ends the value.
    const bool storable = port.find('\n') == std::string::npos;
    try {
        ini.WriteStrings("Setup", {{"Port", port}, {"Address", address}});
        Check(storable);
    } catch (const platform::IniWriteError&) {
        Check(!storable);
        Check(Slurp(path) == before); // a refused write leaves the file alone
        return 0;
    }

    Check(ini.ReadString("Setup", "Port", "?") == port);
    Check(ini.ReadString("Setup", "Address", "?") == address);

    // Apart from the lines the writes may touch, the file is as it was. The last line gains a line
    // end if it had none, which may be a CR LF.
    const std::string after = Slurp(path);
    const Kept old = KeptLines(before);
    const Kept now = KeptLines(after);
    Check(now.Lines.size() == old.Lines.size());
    for (std::size_t i = 0; i < old.Lines.size(); ++i) {
        const bool gainedEnd = old.LastUnterminated && i + 1 == old.Lines.size() &&
                               now.Lines[i] == old.Lines[i] + "\r";
        Check(now.Lines[i] == old.Lines[i] || gainedEnd);
    }
    Check(std::count(after.begin(), after.end(), '\n') <=
          std::count(before.begin(), before.end(), '\n') + 4);
    return 0;
}
