#pragma once

// One thread's event loop over poll(2): file events (a descriptor, what it waits for now, and what
// is done with what it got) and timers (when they are due on a clock, and what is done then). A
// round waits for the first file event or the first timer due, then hands each file event what it
// got, runs each timer that is due, and ends with the round's own callbacks: whatever serves from
// this thread (connections, listeners, the runs of samples, the port's keeper, an announcement)
// joins by registering, and the loop knows none of them.

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TEventLoop {
public:
    using THandle = std::uint64_t;
    // What the descriptor waits for in this round (POLLIN, POLLOUT); zero still reports POLLHUP
    // and POLLERR.
    using TEvents = std::function<short()>;
    using TFileCallback = std::function<void(short revents)>;
    // When the timer is next due, on the loop's clock; none while it waits for nothing.
    using TDue = std::function<std::optional<double>()>;
    using TCallback = std::function<void()>;

    // Callbacks of a lower rank run first in a round; those of one rank in their order of
    // registration. Unranked ones run after the ranked ones.
    static constexpr int LastRank = 1000;

    explicit TEventLoop(std::function<double()> clock);

    // The events are asked for before each wait; the callback runs in the round in which the
    // descriptor got any, not in the round in which it was registered.
    THandle AddFile(int fd, TEvents events, TFileCallback callback, int rank = LastRank);
    // The due time is asked for before each wait, which it bounds, and again after the round's
    // file events; the callback runs once the clock is within early of it.
    THandle AddTimer(TDue due, TCallback callback, double early = 0.0, int rank = LastRank);
    // Runs at the end of every round, after the timers.
    THandle AddRoundEnd(TCallback callback);
    // Safe from within a callback: what is removed is not called again, in this round either.
    void Remove(THandle handle);

    // Rounds until stop is set. Zero, or the error of a failed poll.
    int Run(const volatile std::sig_atomic_t& stop);
    // When this round's wait ended, on the loop's clock.
    double RoundTime() const { return Round; }
    double Now() const { return Clock(); }

private:
    enum class TKind { File, Timer, RoundEnd };
    struct TEntry {
        THandle Handle = 0;
        TKind Kind = TKind::File;
        int Rank = LastRank;
        int Fd = -1;
        TEvents Events;
        TFileCallback OnFile;
        TDue Due;
        TCallback OnTime;
        double Early = 0.0;
        bool Removed = false;
    };
    THandle Add(std::shared_ptr<TEntry> entry);
    // Seconds until the first timer is due, at most a minute; none when none is.
    std::optional<double> Wait() const;

    std::function<double()> Clock;
    std::vector<std::shared_ptr<TEntry>> Entries; // ordered by rank, then registration
    THandle Next = 1;
    double Round = 0.0;
};
