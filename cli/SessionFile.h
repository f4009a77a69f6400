#pragma once

// A read run kept as a sigrok session file (the srzip format, version 2), which sigrok-cli and
// PulseView open: a zip of "version", "metadata" and one
// analog channel per channel of the run, each its readings in volts as 32-bit floats (IEEE 754,
// little-endian), at the run's interval as the samplerate. A zip is written whole, so the readings
// go to a spool on disk while the run goes (memory does not grow with the run) and the file is made
// when the run ends, under the rules of every file the user names (FileTarget.h).

#include "SpoolFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The samplerate a session file gives an interval between the starts of two scans: whole hertz
// only, as the format keeps it, so the interval must divide a second into a whole number of scans
// (1000 ms, 500, 100, 1, 0.5 ...). Nothing for any other interval, and for 0 (as fast as the bus
// goes), whose rate no one knows before the run.
std::optional<std::uint64_t> SessionSamplerate(double intervalMs);

// "16 kHz", "10 Hz", "1 MHz": a whole rate with the largest unit that keeps it whole.
std::string SamplerateText(std::uint64_t hertz);

class TSessionFile {
public:
    // A session file for path with one analog channel per name, in order, the readings taken at
    // samplerate; the spool is made beside path (or in TMPDIR). Problem() says why nothing can be
    // written there, before the run starts.
    TSessionFile(std::string path, std::vector<std::string> channels, std::uint64_t samplerate);
    ~TSessionFile();
    TSessionFile(const TSessionFile&) = delete;
    TSessionFile& operator=(const TSessionFile&) = delete;

    const std::string& Problem() const { return Trouble; }
    // The next reading, channel after channel, scan after scan; an overrange reading is stored as
    // a quiet NaN, which the readers show as no value. False once the spool cannot take it.
    bool Add(double volts, bool overrange);
    // Writes the file from the spool: empty when written, else "cannot write PATH: why". The last
    // scan is kept only when whole: a channel's values all stand at the same sample times.
    std::string Finish();

private:
    std::string Path;
    std::vector<std::string> Channels;
    std::uint64_t Samplerate;
    std::unique_ptr<platform::SpoolFile> Spool;
    std::string Trouble;
    int SpoolError = 0;
};
