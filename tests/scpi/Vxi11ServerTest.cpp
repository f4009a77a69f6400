// VXI-11 in process on the recorded simulated module, on a clock of the test's own: the register
// accesses a message makes over a link are those it makes on a raw connection, byte for byte;
// while a link holds the lock, another link's and a raw connection's settings reach no register;
// and a read that waits for a run is answered when the test's clock ends the run, not before.
#include "Vxi11Server.h"

#include "BusTrace.h"
#include "ScpiServer.h"
#include "ScpiSockets.h"
#include "SimulatedPort.h"
#include "TestFiles.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::SimulatedPort;
using namespace scpitest;

void Put(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void PutOpaque(std::string& out, const std::string& data) {
    Put(out, static_cast<std::uint32_t>(data.size()));
    out += data;
    out.append((4 - data.size() % 4) % 4, '\0');
}

std::uint32_t Word(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A VXI-11 client on the core channel, its calls packed by hand as the protocol lays them out.
class TLinkClient {
public:
    explicit TLinkClient(int port) : Fd(Connect(port)) {
        std::string arguments;
        Put(arguments, 1);
        Put(arguments, 0);
        Put(arguments, 0);
        PutOpaque(arguments, "inst0");
        const std::string result = Call(10, arguments);
        EXPECT_EQ(Word(result, 0), 0U) << "create_link";
        Link = Word(result, 4);
    }
    ~TLinkClient() { close(Fd); }
    TLinkClient(const TLinkClient&) = delete;
    TLinkClient& operator=(const TLinkClient&) = delete;

    // device_write with END: its error.
    std::uint32_t Write(const std::string& message) {
        std::string arguments;
        Put(arguments, Link);
        Put(arguments, 1000);
        Put(arguments, 0);
        Put(arguments, 0x08);
        PutOpaque(arguments, message);
        return Word(Call(11, arguments), 0);
    }
    // Sends device_read without waiting for its reply.
    void SendRead(std::uint32_t ioTimeout) {
        std::string arguments;
        Put(arguments, Link);
        Put(arguments, 65536);
        Put(arguments, ioTimeout);
        Put(arguments, 0);
        Put(arguments, 0);
        Put(arguments, 0);
        Send(12, arguments);
    }
    // The reply to a device_read sent: its error and data.
    std::pair<std::uint32_t, std::string> ReadReply() {
        const std::string result = Result();
        return {Word(result, 0), result.substr(12, Word(result, 8))};
    }
    std::uint32_t Generic(std::uint32_t procedure) {
        std::string arguments;
        Put(arguments, Link);
        Put(arguments, 0);
        Put(arguments, 0);
        Put(arguments, 1000);
        return Word(Call(procedure, arguments), 0);
    }
    bool ReplyWaiting() const { return ReadableWithin(Fd, 0); }

private:
    void Send(std::uint32_t procedure, const std::string& arguments) {
        std::string record;
        Put(record, ++Xid);
        for (const std::uint32_t word : {0U, 2U, 0x0607AFU, 1U, procedure, 0U, 0U, 0U, 0U})
            Put(record, word);
        record += arguments;
        std::string framed;
        Put(framed, 0x80000000U | static_cast<std::uint32_t>(record.size()));
        framed += record;
        ASSERT_EQ(send(Fd, framed.data(), framed.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(framed.size()));
    }
    std::string Result() {
        std::string reply;
        for (bool last = false; !last;) {
            std::string head(4, '\0');
            if (!ReceiveAll(head))
                return {};
            last = (Word(head, 0) & 0x80000000U) != 0;
            std::string fragment(Word(head, 0) & 0x7FFFFFFFU, '\0');
            if (!ReceiveAll(fragment))
                return {};
            reply += fragment;
        }
        EXPECT_EQ(Word(reply, 0), Xid);
        EXPECT_EQ(Word(reply, 20), 0U) << "accepted, success";
        return reply.size() >= 24 ? reply.substr(24) : std::string();
    }
    std::string Call(std::uint32_t procedure, const std::string& arguments) {
        Send(procedure, arguments);
        return Result();
    }
    bool ReceiveAll(std::string& data) {
        for (std::size_t at = 0; at < data.size();) {
            if (!ReadableWithin(Fd, 30'000))
                return false;
            const ssize_t got = recv(Fd, data.data() + at, data.size() - at, 0);
            if (got <= 0)
                return false;
            at += static_cast<std::size_t>(got);
        }
        return true;
    }

    int Fd;
    std::uint32_t Xid = 0;
    std::uint32_t Link = 0;
};

// The raw server and VXI-11 beside it on the simulated module, served from a thread of their own.
class Vxi11Bench : public testing::Test {
protected:
    Vxi11Bench() {
        Port.AddModule(SimulatedPort::Port::Lpt1, 144);
        Tester.ReadSettings();
        Tester.Bus.SetPortName("LPT1");
        Tester.OpenPort();
        Tester.Attach(0);
        Tester.Reset();
        Port.SetInputB([](double, double) { return 0.0; });
        Server = std::make_unique<TScpiServer>(Instrument, TScpiLimits{},
                                               std::vector<TScpiNetwork>{}, LogStream, false);
        Vxi11 = std::make_unique<TVxi11Server>(Instrument, *Server, std::vector<TScpiNetwork>{},
                                               LogStream, false);
        EXPECT_EQ(Server->Listen({"127.0.0.1", "0"}), "");
        EXPECT_EQ(Vxi11->Listen({"127.0.0.1", "0"}), "");
        const std::string listening = ReadLineFrom(Log.Fd[0]);
        RawPort = std::stoi(listening.substr(listening.rfind(':') + 1));
        Thread = std::thread([this] { Server->Serve(Stop, Wake.Fd[0]); });
        Port.ClearTransfers();
    }
    ~Vxi11Bench() override {
        Stop = 1;
        Poke();
        if (Thread.joinable())
            Thread.join();
        Vxi11->Close();
        Server->Close();
    }
    Vxi11Bench(const Vxi11Bench&) = delete;
    Vxi11Bench& operator=(const Vxi11Bench&) = delete;

    void Poke() {
        const char byte = 1;
        EXPECT_EQ(write(Wake.Fd[1], &byte, 1), 1);
    }
    // One message with a query on a raw connection of its own: the answer's line.
    std::string Raw(const std::string& message) {
        const int fd = Connect(RawPort);
        SendLine(fd, message);
        std::string answer = ReadLineFrom(fd);
        close(fd);
        return answer;
    }

    std::atomic<double> Now{1000.0};
    TemporaryFolder Temporary;
    SimulatedPort Port{[this] { return Now.load(); }};
    TTester Tester{Port, Temporary.Path + "/korvan12-scpi"};
    volatile std::sig_atomic_t Stop = 0;
    TScpiInstrument Instrument{
        Tester, TScpiEnvironment{{[this] { return Now.load(); }, [](double) {}, &Stop}, "9.9.9"}};
    Pipe Log;
    Pipe Wake{O_NONBLOCK};
    PipeBuffer LogBuffer{Log.Fd[1]};
    std::ostream LogStream{&LogBuffer};
    std::unique_ptr<TScpiServer> Server;
    std::unique_ptr<TVxi11Server> Vxi11;
    std::thread Thread;
    int RawPort = 0;
};

TEST_F(Vxi11Bench, AMessageOverALinkMakesTheRegisterAccessesItMakesOnARawConnection) {
    const struct {
        const char* Message;
        const char* Bus;
    } cases[] = {
        {"SOUR:VOLT:RANG 4", "146->244, 146<-8, 144<-8, 145<-0"},
        {"VOLT:RANG 1", "146->244, 146<-12"},
        {"INP B", "146->244, 146<-13"},
        {"SOUR:COUN 100", "146->244, 144<-0, 145<-100"},
        {"MEAS?", "146->244, 145->64, 144->0"},
        {"SOUR:VOLT?;:INP?;:VOLT:RANG?;:SAMP:COUN 2;:FORM REAL", ""},
    };
    TLinkClient link(Vxi11->CorePort());
    for (const auto& c : cases) {
        ASSERT_EQ(link.Write(c.Message), 0U) << c.Message;
        EXPECT_EQ(TakeBus(Port), c.Bus) << c.Message;
    }
}

TEST_F(Vxi11Bench, WhileALinkHoldsTheLockOthersSettingsReachNoRegister) {
    TLinkClient holder(Vxi11->CorePort());
    TLinkClient other(Vxi11->CorePort());
    ASSERT_EQ(holder.Generic(18), 0U); // device_lock
    Port.ClearTransfers();
    EXPECT_EQ(other.Write("SOUR:COUN 100"), 11U); // device locked by another link
    EXPECT_EQ(Raw("SOUR:COUN 100;:SYST:ERR?"),
              "-221,\"Settings conflict;the instrument is locked by a VXI-11 link\"");
    EXPECT_EQ(TakeBus(Port), "");
    EXPECT_EQ(holder.Write("SOUR:COUN 100"), 0U);
    EXPECT_EQ(TakeBus(Port), "146->244, 144<-0, 145<-100");
    EXPECT_EQ(holder.Generic(19), 0U) << "device_unlock takes the link alone";
}

TEST_F(Vxi11Bench, AReadWaitingForARunIsAnsweredWhenTheClockEndsTheRun) {
    TLinkClient link(Vxi11->CorePort());
    ASSERT_EQ(link.Write("SAMP:COUN 3;TIM 1;:READ?"), 0U);
    link.SendRead(600'000);
    // Each sample is due a second after the last on the test's clock: the read waits meanwhile,
    // and a raw connection is served, which also shows that the loop has taken the step.
    EXPECT_EQ(Raw("DATA:POIN?"), "1");
    EXPECT_FALSE(link.ReplyWaiting());
    Now = Now + 1.0;
    Poke();
    EXPECT_EQ(Raw("DATA:POIN?"), "2");
    EXPECT_FALSE(link.ReplyWaiting()) << "answered while the run goes";
    Now = Now + 1.0;
    Poke();
    const auto [error, data] = link.ReadReply();
    EXPECT_EQ(error, 0U);
    EXPECT_TRUE(std::regex_match(data, std::regex("([^,]+,){2}[^,]+\n"))) << data;
}

} // namespace
