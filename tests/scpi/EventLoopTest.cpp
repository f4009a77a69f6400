// The server's event loop on its own: the order of a round (file events, then timers, then the
// round's end, each by rank), what a callback adds or removes, and timers on an injected clock.
#include "EventLoop.h"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct TPipe {
    std::array<int, 2> Fd{-1, -1};
    TPipe() {
        EXPECT_EQ(pipe2(Fd.data(), O_CLOEXEC | O_NONBLOCK), 0);
        EXPECT_EQ(write(Fd[1], "x", 1), 1); // readable from the start
    }
    ~TPipe() {
        close(Fd[0]);
        close(Fd[1]);
    }
    TPipe(const TPipe&) = delete;
    TPipe& operator=(const TPipe&) = delete;
};

short Readable() {
    return POLLIN;
}

TEST(EventLoop, ARoundRunsFileEventsThenTimersThenItsEndEachByRank) {
    double now = 0.0;
    TEventLoop loop([&] { return now; });
    volatile std::sig_atomic_t stop = 0;
    std::vector<std::string> calls;
    TPipe late;
    TPipe early;
    loop.AddRoundEnd([&] {
        calls.emplace_back("end");
        stop = 1;
    });
    loop.AddTimer([] { return 0.0; }, [&] { calls.emplace_back("timer 2"); }, 0.0, 2);
    loop.AddTimer([] { return 0.0; }, [&] { calls.emplace_back("timer 1"); }, 0.0, 1);
    loop.AddFile(
        late.Fd[0], Readable, [&](short) { calls.emplace_back("file 2"); }, 2);
    loop.AddFile(
        early.Fd[0], Readable, [&](short) { calls.emplace_back("file 1"); }, 1);
    loop.AddTimer([] { return 0.0; }, [&] { calls.emplace_back("timer unranked"); });
    EXPECT_EQ(loop.Run(stop), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"file 1", "file 2", "timer 1", "timer 2",
                                               "timer unranked", "end"}));
}

TEST(EventLoop, WhatACallbackRemovesIsNotCalledAndWhatItAddsWaitsForTheNextRound) {
    double now = 0.0;
    TEventLoop loop([&] { return now; });
    volatile std::sig_atomic_t stop = 0;
    std::vector<std::string> calls;
    TPipe first;
    TPipe second;
    TPipe added;
    TEventLoop::THandle secondEvent = 0;
    TEventLoop::THandle timer = 0;
    int rounds = 0;
    loop.AddFile(
        first.Fd[0], Readable,
        [&](short) {
            if (rounds > 0)
                return;
            calls.emplace_back("first");
            loop.Remove(secondEvent);
            loop.Remove(timer);
            loop.AddFile(added.Fd[0], Readable, [&](short) {
                calls.emplace_back("added in round " + std::to_string(rounds));
            });
        },
        1);
    secondEvent = loop.AddFile(
        second.Fd[0], Readable, [&](short) { calls.emplace_back("second"); }, 2);
    timer = loop.AddTimer([] { return 0.0; }, [&] { calls.emplace_back("timer"); });
    loop.AddRoundEnd([&] {
        if (++rounds == 2)
            stop = 1;
    });
    EXPECT_EQ(loop.Run(stop), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "added in round 1"}));
}

TEST(EventLoop, ATimerRunsOnceItsDueTimeLessItsEarlinessHasCome) {
    double now = 0.0;
    TEventLoop loop([&] { return now; });
    volatile std::sig_atomic_t stop = 0;
    std::vector<std::string> calls;
    loop.AddTimer([] { return 5.0; }, [&] { calls.emplace_back("due at 5"); });
    loop.AddTimer([] { return 5.0; }, [&] { calls.emplace_back("due at 5, 1 early"); }, 1.0);
    loop.AddTimer([] { return std::nullopt; }, [&] { calls.emplace_back("never due"); });
    // Each round moves the clock on by the one the test names: 3.5, 4.5, 5.
    const std::vector<double> times = {3.5, 4.5, 5.0};
    std::size_t round = 0;
    std::vector<std::vector<std::string>> byRound;
    loop.AddTimer([] { return 0.0; }, [&] { now = times[round]; }, 0.0, 0);
    loop.AddRoundEnd([&] {
        byRound.push_back(calls);
        calls.clear();
        if (++round == times.size())
            stop = 1;
    });
    EXPECT_EQ(loop.Run(stop), 0);
    EXPECT_EQ(byRound, (std::vector<std::vector<std::string>>{
                           {},
                           {"due at 5, 1 early"},
                           {"due at 5", "due at 5, 1 early"},
                       }));
    EXPECT_DOUBLE_EQ(loop.RoundTime(), 4.5);
}

} // namespace
