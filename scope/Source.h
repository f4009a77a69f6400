#pragma once

// Where the live view's samples come from: a thread of their own that takes them on schedule and
// hands them over through a bounded buffer, so that a slow paint never stretches the interval.
// Commands from the window (run, stop, input, range, output, interval) go to that thread through a
// queue and are applied between two samples. No Qt.

#include "Acquisition.h"
#include "Channels.h"
#include "History.h"
#include "PortKeeper.h"
#include "Vocabulary.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What the window asks of the source.
struct TScopeCommand {
    enum class TKind { Run, Stop, Input, Range, OutputRange, OutputCount, OutputVolts, Interval };
    TKind Kind = TKind::Stop;
    TInput Input = InputA;
    TRange Range = Range10V;
    std::uint16_t Count = ZeroVoltsCount;
    double Value = 0.0; // volts, or seconds of the interval
    // The trace whose range a Range command sets, when the source scans several channels.
    std::size_t Channel = 0;
};

// What the source tells the window, as of its last change.
struct TSourceStatus {
    enum class TState {
        Starting,    // not yet open
        Running,     // taking samples
        Stopped,     // open and held, not sampling
        Lost,        // the module stopped answering: waiting for it to come back
        Unavailable, // the port (or the server) cannot be reached: waiting for it
    };
    TState State = TState::Starting;
    // "LPT1 address 144", or the server's address.
    std::string Where;
    // How the port is held ("/dev/parport0"), empty when nothing says.
    std::string Device;
    // The samples come from a server, which holds the port.
    bool Remote = false;
    // Why not running, in the words the other programs use; empty while running.
    std::string Problem;
    TInput Input = InputA;
    TRange Range = Range10V;
    // The channels scanned, in order, each at its range: empty when the source reads one input
    // (Input and Range above), as it always has.
    std::vector<TChannel> Channels;
    TRange OutputRange = Range10V;
    std::optional<std::uint16_t> OutputCount; // nothing until the view sets it
    double OutputVolts = 0.0;
    double Interval = 0.0; // seconds; 0: as fast as the bus goes
    long long Taken = 0;
    long long Gaps = 0;
    long long Lost = 0; // samples that found the buffer full
    // Set by a command the source refused (an output voltage outside the range).
    std::string Refusal;
    long long Revision = 0; // grows with every change
};

class TScopeSource {
public:
    // Samples held for the window at most; beyond them a sample is counted lost, never blocks.
    static constexpr std::size_t BufferBound = std::size_t{1} << 19;

    virtual ~TScopeSource();
    TScopeSource(const TScopeSource&) = delete;
    TScopeSource& operator=(const TScopeSource&) = delete;

    // Starts the thread. The source starts sampling at once when run is set.
    void Start(bool run);
    // Stops the thread and releases what it holds; waits for it.
    void Shutdown();

    void Send(const TScopeCommand& command);
    // Moves every sample waiting into out (appended); how many.
    std::size_t Drain(std::vector<TScopeSample>& out);
    TSourceStatus Status() const;
    // Waits until every command sent is applied and the thread waits between samples or is
    // stopped: for tests, which then read the bus from their own thread. False on a time-out.
    bool WaitIdle(double seconds);

    // Seconds on the view's clock, the clock the samples' times are on.
    double Now() const;

protected:
    TScopeSource();

    // The thread's body: runs until Quitting(); takes commands with TakeCommands between samples.
    virtual void Body() = 0;

    bool Quitting() const { return Quit.load(std::memory_order_relaxed); }
    // Commands waiting, taken out of the queue (empty when none); cheap when none wait.
    std::vector<TScopeCommand> TakeCommands();
    // Hands a sample to the window: kept in a batch of the thread's, handed over when the batch is
    // full or old (Flush), or counted lost when the window's buffer is full.
    void Put(const TScopeSample& sample);
    void Flush();
    // Waits until the view's time reaches until, a command arrives or the thread is to quit; idle:
    // the thread has nothing to do until then (see WaitIdle).
    void WaitUntil(double until, bool idle);
    // Waits until the descriptor is ready for the events (poll's), the view's time reaches until,
    // or the thread is to quit: the wait for a server's answer, which a stop cuts short like every
    // other wait of the thread, so that the window never waits out a server's time limit when it
    // closes. No command wakes it.
    enum class TReady { Ready, Timeout, Quit };
    TReady WaitForDescriptor(int descriptor, short events, double until);
    // Changes the status under its lock.
    template <class Change> void Update(Change change) {
        std::lock_guard lock(StatusLock);
        change(State);
        ++State.Revision;
    }

private:
    void Main();

    std::thread Thread;
    std::atomic<bool> Quit{false};
    // Readable from the stop on (an eventfd), for the waits on a descriptor; -1 if the system
    // gave none, and those waits then look at Quit ten times a second.
    int StopSignal = -1;
    std::atomic<bool> Pending{false};
    std::chrono::steady_clock::time_point Origin;

    mutable std::mutex CommandLock;
    std::condition_variable Wake;
    std::deque<TScopeCommand> Commands;
    bool Idle = false;
    std::condition_variable IdleChanged;

    mutable std::mutex BufferLock;
    std::vector<TScopeSample> Buffer;
    std::vector<TScopeSample> Batch;
    double BatchStarted = 0.0;

    mutable std::mutex StatusLock;
    TSourceStatus State;

protected:
    bool InitialRun = false;
};

// The module on this machine's port, through the tester: the source owns the tester while its
// thread runs, and every register access is a tester operation made there. It holds the one port
// it shows, alone, and keeps it (PortKeeper.h): waited for while another program has it or it is
// not there, checked every second between two samples, and taken again after a loss; the trace
// stops meanwhile, with the keeper's words as the status's problem, and goes on after a gap.
class TLocalSource : public TScopeSource, private TPortKeeper::TOwner {
public:
    // The tester is pointed at its port and address (Choose), not yet open; settings are what
    // the view starts with (input, input range, output range). What the port is waited for, its
    // loss and the take that ends a wait are also lines on log.
    TLocalSource(TTester& tester, const TModuleSettings& settings, double interval,
                 std::ostream& log = std::cerr);
    // The same, scanning channels (two or more; one is the input and range above) on the tester's
    // scan: each scan visits them in order, every interval, and writes a module's control byte
    // only where the channel needs another input or range than was last written to that module
    // since the port was taken. The output commands act on the tester's own module.
    TLocalSource(TTester& tester, const TModuleSettings& settings, double interval,
                 std::vector<TChannel> channels, std::ostream& log = std::cerr);
    ~TLocalSource() override;

    // A sample this much later than its interval allows after the one before is a gap.
    static double GapAfter(double interval);

private:
    void Body() override;
    void Apply(const TScopeCommand& command);
    bool Scanning() const { return Scan.size() > 1; }
    // Hands a scan's readings to the window; false when a module did not answer (the source is
    // then lost, named in the status's problem).
    bool PutScan(const std::vector<TSample>& taken, double started);
    // Writes each module of the list the control byte its first channel needs.
    void RewriteScannedModules();
    // The port's try or check when it is due by now (a few system calls, no register access);
    // whether one was made, after which the thread reads the clock again.
    bool StepPort(double now);
    // When the thread must look up next at the latest: by, or earlier for the port's check.
    double Until(double by) const;

    void PortWaiting(const std::string& why) override;
    void PortLost(const std::string& why) override;
    void PortTaken(const std::string& port) override;

    TTester& Tester;
    std::ostream& Log;
    TPortKeeper Keeper;
    // The view's own settings, which the module has whenever the port is taken.
    TModuleSettings Settings;
    double Interval;
    TSourceStatus::TState Phase = TSourceStatus::TState::Starting;
    bool WantRun = false; // the trace is to run whenever the port and the module allow
    bool Restart = true;  // a new run of samples starts at the next step
    bool GapNext = false; // the next sample comes after a pause
    bool Told = false;    // a wait or a loss went to the log: so does the take that ends it
    // Scanning several channels: the list (the tester keeps what was written to each module),
    // each channel's last reading's time, and when the scan in progress started and how long the
    // last one took.
    std::vector<TChannel> Scan;
    std::vector<double> LastSeconds;
    double ScanFirst = 0.0;
    double ScanSpan = 0.0;
};
