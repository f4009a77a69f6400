#include "EventLoop.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <poll.h>
#include <utility>

TEventLoop::TEventLoop(std::function<double()> clock) : Clock(std::move(clock)) {}

TEventLoop::THandle TEventLoop::Add(std::shared_ptr<TEntry> entry) {
    entry->Handle = Next++;
    const int rank = entry->Rank;
    const auto place = std::upper_bound(
        Entries.begin(), Entries.end(), rank,
        [](int value, const std::shared_ptr<TEntry>& other) { return value < other->Rank; });
    const THandle handle = entry->Handle;
    Entries.insert(place, std::move(entry));
    return handle;
}

TEventLoop::THandle TEventLoop::AddFile(int fd, TEvents events, TFileCallback callback, int rank) {
    auto entry = std::make_shared<TEntry>();
    entry->Kind = TKind::File;
    entry->Rank = rank;
    entry->Fd = fd;
    entry->Events = std::move(events);
    entry->OnFile = std::move(callback);
    return Add(std::move(entry));
}

TEventLoop::THandle TEventLoop::AddTimer(TDue due, TCallback callback, double early, int rank) {
    auto entry = std::make_shared<TEntry>();
    entry->Kind = TKind::Timer;
    entry->Rank = rank;
    entry->Due = std::move(due);
    entry->OnTime = std::move(callback);
    entry->Early = early;
    return Add(std::move(entry));
}

TEventLoop::THandle TEventLoop::AddRoundEnd(TCallback callback) {
    auto entry = std::make_shared<TEntry>();
    entry->Kind = TKind::RoundEnd;
    entry->OnTime = std::move(callback);
    return Add(std::move(entry));
}

void TEventLoop::Remove(THandle handle) {
    const auto found = std::find_if(Entries.begin(), Entries.end(),
                                    [&](const auto& entry) { return entry->Handle == handle; });
    if (found == Entries.end())
        return;
    (*found)->Removed = true;
    Entries.erase(found);
}

std::optional<double> TEventLoop::Wait() const {
    std::optional<double> wait;
    for (const auto& entry : Entries) {
        if (entry->Kind != TKind::Timer)
            continue;
        const std::optional<double> due = entry->Due();
        if (!due)
            continue;
        const double until = std::clamp(*due - Clock(), 0.0, 60.0);
        wait = wait ? std::min(*wait, until) : until;
    }
    return wait;
}

int TEventLoop::Run(const volatile std::sig_atomic_t& stop) {
    std::vector<pollfd> polled;
    std::vector<std::shared_ptr<TEntry>> watched;
    while (stop == 0) {
        polled.clear();
        watched.clear();
        for (const auto& entry : Entries) {
            if (entry->Kind != TKind::File)
                continue;
            polled.push_back({entry->Fd, entry->Events(), 0});
            watched.push_back(entry);
        }
        // To the microsecond, rounded up, so that the round that wakes finds its timer due: a
        // wait in whole milliseconds would wake a run of 1 ms samples a slot late, and skip it.
        const std::optional<double> wait = Wait();
        timespec timeout{};
        if (wait) {
            const auto micros = static_cast<long long>(std::ceil(*wait * 1e6));
            timeout.tv_sec = static_cast<time_t>(micros / 1'000'000);
            timeout.tv_nsec = static_cast<long>(micros % 1'000'000) * 1000;
        }
        if (ppoll(polled.data(), polled.size(), wait ? &timeout : nullptr, nullptr) < 0 &&
            errno != EINTR)
            return errno;
        Round = Clock();
        // A copy: what a callback adds waits for the next round, what it removes is skipped.
        const std::vector<std::shared_ptr<TEntry>> round = Entries;
        for (std::size_t i = 0; i < watched.size(); ++i)
            if (!watched[i]->Removed && polled[i].revents != 0)
                watched[i]->OnFile(polled[i].revents);
        for (const auto& entry : round) {
            if (entry->Kind != TKind::Timer || entry->Removed)
                continue;
            const std::optional<double> due = entry->Due();
            if (due && Clock() + entry->Early >= *due)
                entry->OnTime();
        }
        for (const auto& entry : round)
            if (entry->Kind == TKind::RoundEnd && !entry->Removed)
                entry->OnTime();
    }
    return 0;
}
