#pragma once

// The instrument behind the SCPI server: the command tree as one table, the settings that every
// connection shares and each connection's error queue and status registers. A session runs one
// program message at a time on the tester and gives back the response message; it knows nothing of
// sockets, so tests and the fuzzer drive it directly.

#include "Clock.h"
#include "ScpiParser.h"
#include "Tester.h"

#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The run control paces a run of samples; its stop flag, set from a signal handler, ends a run
// after the sample it is taking.
struct TScpiEnvironment : platform::RunControl {
    std::string Version = "unknown"; // the program's, for *IDN?
};

enum class TScpiFormat { Ascii, Real32, Real64 };

class TScpiSession;

// SCPI's OPERation and QUEStionable status: the bits this instrument sets.
namespace ScpiStatus {
constexpr std::uint16_t Measuring = 0x0010; // OPERation bit 4: a run of samples is going
constexpr std::uint16_t Voltage = 0x0001;   // QUEStionable bit 0: the last reading was over range
} // namespace ScpiStatus

// What every connection shares: the tester on its port and the settings of the instrument.
class TScpiInstrument {
public:
    // The tester must have its port open.
    TScpiInstrument(TTester& tester, TScpiEnvironment environment);

    TTester& Tester;
    TScpiEnvironment Environment;

    // The server's own settings, and their values after *RST.
    static constexpr long DefaultSampleCount = 1;
    static constexpr long MaxSampleCount = 100000;
    static constexpr double MaxSampleTimer = 3600.0; // seconds
    long SampleCount = DefaultSampleCount;
    double SampleTimer = 0.0; // seconds between the starts of two samples; 0: as fast as the bus
    TScpiFormat Format = TScpiFormat::Ascii;
    bool Swapped = false; // FORMat:BORDer SWAPped: least significant byte first

    void ResetSettings();
    bool StopRequested() const;

    // The conditions are the instrument's; each session latches their rising edges in its own
    // event registers.
    std::uint16_t OperationCondition = 0;
    std::uint16_t QuestionableCondition = 0;
    void SetOperation(std::uint16_t bits, bool on);
    void SetQuestionable(std::uint16_t bits, bool on);
    // What a reading says of the status: an overrange reading sets QUEStionable voltage, an
    // in-range one clears it.
    void Note(const TInputReading& reading);

private:
    friend class TScpiSession;
    std::vector<TScpiSession*> Sessions;
};

// One connection's view: its error queue and status registers, over the shared instrument.
class TScpiSession {
public:
    explicit TScpiSession(TScpiInstrument& instrument);
    ~TScpiSession();
    TScpiSession(const TScpiSession&) = delete;
    TScpiSession& operator=(const TScpiSession&) = delete;

    // Runs one program message (without its terminator) whole and returns the response message
    // with its LF, or nothing when no query answered. outputPending: responses of earlier
    // messages still wait to be taken (the status byte's MAV).
    std::string Run(std::string_view message, bool outputPending = false);

    // Queues an error and sets its event bit; a full queue keeps its first entries and ends in
    // -350.
    void PushError(int code, const std::string& detail = {});
    // The next entry as SYSTem:ERRor? gives it, removed from the queue: 0,"No error" when empty.
    std::string PopError();
    std::uint8_t StatusByte(bool messageAvailable) const;

    static constexpr std::size_t ErrorQueueSize = 16;
    std::deque<std::pair<int, std::string>> Errors;
    std::uint8_t EventStatus = 0;          // ESR
    std::uint8_t EventStatusEnable = 0;    // ESE
    std::uint8_t ServiceRequestEnable = 0; // SRE
    // STATus:OPERation and STATus:QUEStionable, each summarised in the status byte.
    std::uint16_t OperationEvent = 0;
    std::uint16_t OperationEnable = 0;
    std::uint16_t QuestionableEvent = 0;
    std::uint16_t QuestionableEnable = 0;

    TScpiInstrument& Instrument;
};

// The command tree, for the manual's test and for tools: each header pattern with its query mark.
std::vector<std::string> ScpiCommandPatterns();
