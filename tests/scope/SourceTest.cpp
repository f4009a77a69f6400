// The source's thread ends when it is stopped, whatever it waits for: the clock, a command, or a
// server's answer on a socket. The window's close waits for it, so a wait that a stop does not cut
// short keeps the program after its window.

#include "Source.h"

#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// How a source's thread waits: for 20 s, far longer than the test takes when the stop ends it.
enum class TWait { Clock, SilentSocket, AnsweredSocket, PastDeadline };

class TWaitingSource : public TScopeSource {
public:
    using TScopeSource::TReady;
    explicit TWaitingSource(TWait wait) : Kind(wait) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Peers), 0);
    }
    ~TWaitingSource() override {
        Shutdown();
        close(Peers[0]);
        close(Peers[1]);
    }
    TWaitingSource(const TWaitingSource&) = delete;
    TWaitingSource& operator=(const TWaitingSource&) = delete;

    // What the server on the other end does before the wait: answers a line, or nothing.
    void Answer() { EXPECT_EQ(write(Peers[1], "1\n", 2), 2); }

    // Set by the thread once it is about to wait, and what its wait ended with.
    std::atomic<bool> Waiting{false};
    std::optional<TReady> Result;
    bool QuitSeen = false;
    double Deadline = 0.0;
    double Ended = 0.0;

private:
    void Body() override {
        Deadline = Now() + (Kind == TWait::PastDeadline ? -1.0 : 20.0);
        Waiting = true;
        if (Kind == TWait::Clock)
            WaitUntil(Deadline, true);
        else
            Result = WaitForDescriptor(Peers[0], POLLIN, Deadline);
        QuitSeen = Quitting();
        Ended = Now();
    }

    TWait Kind;
    int Peers[2] = {-1, -1};
};

TEST(ScopeSourceStop, EndsEveryWaitOfItsThread) {
    using TReady = TWaitingSource::TReady;
    struct TRow {
        const char* Name;
        TWait Wait;
        std::optional<TReady> Result; // of a wait on the socket
        bool Stopped;                 // the wait ended by the stop, well before its time
    };
    const TRow rows[] = {
        {"on the clock (a stopped trace)", TWait::Clock, std::nullopt, true},
        {"on a socket that says nothing (a server that does not answer)", TWait::SilentSocket,
         TReady::Quit, true},
        {"on a socket that answered", TWait::AnsweredSocket, TReady::Ready, false},
        {"on a socket, past its time", TWait::PastDeadline, TReady::Timeout, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TWaitingSource source(row.Wait);
        if (row.Wait == TWait::AnsweredSocket)
            source.Answer();
        source.Start(false);
        // The stop comes while the thread waits (or once its wait has ended by itself).
        while (!source.Waiting)
            std::this_thread::yield();
        if (!row.Stopped) {
            ASSERT_TRUE(source.WaitIdle(30));
        }
        source.Shutdown();
        EXPECT_EQ(source.Result, row.Result);
        EXPECT_EQ(source.QuitSeen, row.Stopped);
        if (row.Stopped) {
            EXPECT_LT(source.Ended, source.Deadline);
        }
    }
}

} // namespace
