#pragma once

// The instrument behind the SCPI server: the settings that every connection shares and each
// connection's error queue and status registers. A session runs one program message at a time on
// the tester and gives back the response message; it knows nothing of sockets, so tests and the
// fuzzer drive it directly. Behind this interface: the 488.2 core (ScpiCore), the parameter and
// response forms (ScpiValues), the device's commands and runs of samples (ScpiDevice), its command
// table (ScpiCommands) and the dispatch of a message through it (ScpiDispatch.cpp).

#include "Acquisition.h"
#include "Clock.h"
#include "ScpiChannels.h"
#include "ScpiParser.h"
#include "ScpiWire.h"
#include "Tester.h"

#include <array>
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The run control: its clock times the runs of samples the server steps; its stop flag, set from
// a signal handler, ends the server.
struct TScpiEnvironment : platform::RunControl {
    std::string Version = "unknown"; // the program's, for *IDN?
};

// Who the instrument is, as *IDN? answers (and the announcement on the network repeats): maker,
// model and serial number (the module has none); the version is the program's.
namespace ScpiIdentity {
constexpr const char* Maker = "KORVAN";
constexpr const char* Model = "KORVAN-12";
constexpr const char* SerialNumber = "0";
} // namespace ScpiIdentity

enum class TScpiFormat { Ascii, Real32, Real64 };

class TScpiSession;
class TPortKeeper;

// SCPI's OPERation and QUEStionable status: the bits this instrument sets.
namespace ScpiStatus {
// The wire's, which the live view reads too.
constexpr std::uint16_t Measuring = ScpiWire::Status::Measuring;
constexpr std::uint16_t Voltage = ScpiWire::Status::Voltage;
} // namespace ScpiStatus

// What every connection shares: the tester on its port and the settings of the instrument.
class TScpiInstrument {
public:
    // The tester's port is open, or the keeper given later takes it when it can.
    TScpiInstrument(TTester& tester, TScpiEnvironment environment);

    TTester& Tester;
    TScpiEnvironment Environment;
    // The keeper of the port the server serves and waits for (korvan12-scpi); without one the
    // tester's port is the caller's, open for the instrument's whole life.
    TPortKeeper* Keeper = nullptr;
    // Why the module cannot be reached now, as the log said it; empty while the port is taken.
    std::string Unreachable() const;
    // The keeper's step, from the server's poll loop; a run of samples ends when the port is
    // lost. The next step is due at PortDue(); nothing without a keeper.
    void StepPort(double now);
    std::optional<double> PortDue() const;

    // The server's own settings, and their values after *RST.
    static constexpr long DefaultSampleCount = 1;
    static constexpr long MaxSampleCount = 100000;
    static constexpr double MaxSampleTimer = 3600.0; // seconds
    long SampleCount = DefaultSampleCount;
    double SampleTimer = 0.0; // seconds between the starts of two samples; 0: as fast as the bus
    TScpiFormat Format = TScpiFormat::Ascii;
    bool Swapped = false; // FORMat:BORDer SWAPped: least significant byte first

    // The scan list (ROUTe:SCAN): input channels that each scan of a run visits in order; empty,
    // a run reads the program's own module as it always did. A scan takes one reading per
    // channel, and a run TriggerCount scans TriggerTimer seconds apart (from start to start).
    std::vector<TScpiChannel> ScanList;
    static constexpr long DefaultTriggerCount = 1;
    static constexpr long MaxTriggerCount = 100000;
    long TriggerCount = DefaultTriggerCount;
    double TriggerTimer = 0.0;
    // TRIGger:SOURce BUS: each scan of a run waits for a *TRG (or the group execute trigger).
    bool TriggerBus = false;
    // The input range each input channel is read at in a scan (VOLTage:RANGe with a list), and
    // the output range the tester holds for each module (SOURce:VOLTage:RANGe with its output
    // channel): the one a run's first access to a module writes, since a module's control byte
    // cannot be read back (the server's own module: the range in force once it was written).
    TRange ChannelRange(std::uint8_t address, TInput input) const;
    void SetChannelRange(std::uint8_t address, TInput input, TRange range);
    TRange HeldOutputRange(std::uint8_t address) const;
    void HoldOutputRange(std::uint8_t address, TRange range);

    void ResetSettings();

    // The conditions are the instrument's; each session latches their rising edges in its own
    // event registers.
    std::uint16_t OperationCondition = 0;
    std::uint16_t QuestionableCondition = 0;
    void SetOperation(std::uint16_t bits, bool on);
    void SetQuestionable(std::uint16_t bits, bool on);
    // What a reading says of the status: an overrange reading sets QUEStionable voltage, an
    // in-range one clears it.
    // Where: a run's channel; none for a single reading of the tester's own module.
    void Note(const TInputReading& reading, const std::optional<TChannel>& where = std::nullopt);

    // The run of samples INITiate starts. It goes on in the background: the server steps it
    // between messages, one sample at a time, so every connection is served between two samples.
    // Its readings stay in memory (Readings) until the next run or its owner's DATA:REMove? takes
    // them.
    void StartRun(TScpiSession& owner);
    // A run that gives way (INITiate:YIELd): a viewer's rolling trace where no other run goes. Its
    // readings go only to the followed readings, it sets no status, nothing waits for it, and it
    // ends as soon as another connection starts a run or takes the bus; another's settings simply
    // apply to it. With channels, a scan of them each time (samples counts the scans), each at
    // its scan range, the scan list untouched; such a run ends at another connection's setting
    // too, which is meant for that connection's own work, not the viewer's channels.
    void StartYieldingRun(TScpiSession& owner, long samples, double interval,
                          const std::vector<TScpiChannel>& channels = {});
    // A run that others must respect: it refuses their settings, and *OPC?, *WAI and FETCh? wait
    // for it. A yielding run is none of these.
    bool RunGoing() const { return (Run != nullptr || WaitsForTrigger()) && !Yielding; }
    bool YieldingRunGoing() const { return Run != nullptr && Yielding; }
    bool YieldingScanGoing() const { return YieldingRunGoing() && !RunScans.empty(); }
    // A run of scans with TRIGger:SOURce BUS between two scans: the next one starts on *TRG.
    bool WaitsForTrigger() const;
    // Starts the next scan of a run that waits for it; whether one waited.
    bool Trigger();
    const TScpiSession* RunOwner() const { return Owner; }
    // When the run's next sample is due, on the environment's clock; nothing when no run goes.
    std::optional<double> NextDue() const;
    // Takes the run's sample when it is due by now; ends the run after its last one.
    void Step(double now);
    // Ends the run after the samples taken; what they read stays in memory.
    void AbortRun();
    // "a run of 100 samples is in progress": for the error of a command that would disturb it.
    std::string RunText() const;
    // The one rule for who may change settings or take the bus besides a run's owner: a VXI-11
    // link that holds the instrument's lock; while it does, the others' settings, runs and bus
    // commands get -221, and other links wait for the lock or get the protocol's error. A raw
    // connection cannot lock. Queries that leave the settings and the bus alone pass.
    const TScpiSession* LockHolder = nullptr;
    bool LockedAgainst(const TScpiSession& session) const {
        return LockHolder != nullptr && LockHolder != &session;
    }
    std::deque<double> Readings; // the values of the readings in memory, oldest first
    // Beside each reading in memory, where and when it was taken: what FORMat:READing:CHANnel and
    // :TIME add to it. The channel is its SCPI number (1441); the seconds are from its run's start.
    struct TReadingTag {
        double Seconds;
        long Channel;
    };
    // Kept for a run of scans, and for a run of one channel whose connection asked for tags when
    // it started it; that run's channel is RunChannel for every reading.
    std::deque<TReadingTag> Tags;
    bool RunTagged = false;
    long RunChannel = 0;
    // Beside each reading in memory, when it was taken (seconds from its run's start, on the
    // environment's clock) and its value with the side of an overrange kept (the overflow value
    // negative below the range): what DATA:REMove:TIMed? gives.
    struct TTimedReading {
        double Seconds;
        double Value;
    };
    std::deque<TTimedReading> TimedReadings; // filled only by a run that keeps the times
    bool RunKeepsTimes = false;
    // The connection whose run took the readings in memory: only it takes them out. Nobody once it
    // is gone: its readings are read with FETCh? and DATA:FOLLow?, never taken by another.
    const TScpiSession* ReadingsOwner = nullptr;

    // The newest readings of every run, whoever started it, numbered from 1 in the order taken
    // since the server started: what DATA:FOLLow? reads without taking anything. Bounded, so a
    // viewer that falls behind misses the oldest and sees by the numbers that it did.
    // A ring of fixed size, taken when the server starts: following costs no memory as runs go.
    struct TFollowedReading {
        double Seconds;    // on the environment's clock
        double Value;      // as DATA:REMove:TIMed? gives it: an overrange below the range negative
        float Interval;    // the run's seconds between samples, a hint for a viewer's gaps
        std::uint32_t Run; // the run's number, from 1
        std::uint8_t Address;
        TInput Input;
        TRange Range;
    };
    static constexpr std::size_t FollowedBound = 16384;
    // Readings in one answer of DATA:FOLLow? at most: about 160 KB of text.
    static constexpr long MaxFollowed = 4000;
    long long FollowedNext = 1; // the number the next reading will have
    // The numbers kept: from FollowedOldest() to FollowedNext - 1.
    long long FollowedOldest() const;
    const TFollowedReading& FollowedReading(long long number) const;
    std::uint32_t RunNumber = 0; // of the newest run started
    double RunInterval = 0.0;    // its seconds between samples
    long ReadingsMissing = 0;    // of the last run, readings without the identification byte
    TModuleCheck MissingCheck;   // the check the last of them gives
    // Of the last run, the slots of its schedule that passed while the server could not take
    // them: skipped, none made up (Acquisition.h).
    long long ReadingsSkipped = 0;
    bool HasRun = false; // a run was started since the server started

    // What the lab's monitoring reads (ScpiStatusPages.h), counted since the server started: the
    // samples of every run and every measurement, the runs that others respect (a viewer's
    // yielding runs are not counted), the errors queued by any session by code, the newest few
    // of them, and the last reading of each channel ("144A": the module address and the input).
    long long SamplesTaken = 0;
    long long RunsStarted = 0;
    std::map<int, long long> ErrorCounts;
    struct TNotedError {
        double Seconds; // on the environment's clock
        int Code;
        std::string Detail;
    };
    static constexpr std::size_t NotedErrorsKept = 8;
    std::deque<TNotedError> LastErrors;
    std::map<std::string, double> LastReadings;
    // Whether the module answered the last transfer that could tell: a reading, or the port's
    // take; none until either.
    std::optional<bool> ModuleAnswered;
    void CountError(int code, const std::string& detail);

private:
    friend class TScpiSession;
    void Remember(const TInputReading& reading, const std::optional<TChannel>& where);
    void Begin(TScpiSession& owner, long samples, double interval);
    void EndRun();
    std::vector<TScpiSession*> Sessions;
    std::vector<TFollowedReading> Followed;
    std::array<TRange, 256 * 2> ChannelRanges{};
    std::unique_ptr<TAcquisition> Run;
    TScpiSession* Owner = nullptr;
    bool Yielding = false;
    std::pair<TInput, TRange> YieldingFrom{}; // the input a viewer's scan found, given back after
    double RunStarted = 0.0;                  // on the environment's clock
    // The scan list of the run under way (each channel at its range); empty: a run of one channel.
    std::vector<TChannel> RunScans;
    // Of a run of scans on triggers: the scans still to trigger, the skipped slots of those done,
    // and when the acquisition under way started (at its trigger; the run's start otherwise).
    long long TriggersLeft = 0;
    long long SkippedBefore = 0;
    double AcquisitionStarted = 0.0;
    void StartAcquisition(long long samples, double interval, double now);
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
    // messages still wait to be taken (the status byte's MAV). A command that waits for the run of
    // samples to end (FETCh?, READ?, *OPC?, *WAI) leaves the rest of the message waiting: Run then
    // returns nothing and Waiting() is true until Resume() finds the run over.
    std::string Run(std::string_view message, bool outputPending = false);
    bool Waiting() const { return IsWaiting; }
    // Runs the rest of a waiting message once the run is over; nothing while it still goes.
    std::string Resume();
    // Drops the message under way, waiting or not, as a device clear does: nothing of it runs.
    void Abandon();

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
    bool OperationCompletePending = false; // *OPC during a run: the ESR bit when it ends
    bool ReadStarted = false;              // READ? started its run and waits to fetch it
    // DATA:TIMes: this connection's next runs keep each reading's time beside it
    // (DATA:REMove:TIMed?). Each connection's own, so that a viewer's choice costs a test
    // program's run nothing; off by default, so that a run's readings cost what they always did.
    bool KeepTimes = false;
    // FORMat:READing:CHANnel and :TIME: each reading this connection is given carries its channel
    // and its time. Each connection's own, as the runs they shape: a viewer's choice changes no
    // test program's answers.
    bool ReadChannel = false;
    bool ReadTime = false;

    TScpiInstrument& Instrument;

private:
    std::string Continue();
    // The message under way: what is left of it when it waits.
    TScpiMessage Message;
    std::size_t Next = 0;
    std::vector<std::string> Path;
    std::string Response;
    bool Answered = false;
    bool OutputPending = false;
    bool IsWaiting = false;
};

// The command tree, for the manual's test and for tools: each header pattern with its query mark.
std::vector<std::string> ScpiCommandPatterns();
