#pragma once

// The few lines of SCPI the live view speaks to a running korvan12-scpi: one TCP connection, a
// message out, a line back. Its own small client, so that the view links nothing of the server.
// Like the server's sockets, it is the operating system outside linux/ and system/. No Qt.
//
// Bounded as a server is against its clients: a line of at most MaxLine bytes, a whole answer
// within its time however its bytes trickle in, and every wait cut short when the view quits.

#include "ScpiWire.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class TScpiClient {
public:
    TScpiClient() = default;
    ~TScpiClient();
    TScpiClient(const TScpiClient&) = delete;
    TScpiClient& operator=(const TScpiClient&) = delete;

    // The longest response line taken; a longer one ends the connection. The longest the view
    // asks for (4000 followed readings) is some 160 KB.
    static constexpr std::size_t MaxLine = 256 * 1024;

    // Asked between two looks at the socket, at most PollSlice apart: true ends the wait at once
    // (the view is closing), as a failure that says so.
    void SetCancel(std::function<bool()> cancelled) { Cancelled = std::move(cancelled); }
    static constexpr double PollSlice = 0.05;

    // "HOST" or "HOST:PORT" ("[::1]:5025" for an IPv6 address); 5025 when no port is given.
    // Empty on success, else why not, as the system says it.
    std::string Connect(const std::string& where, double timeoutSeconds);
    void Close();
    bool Connected() const { return Socket >= 0; }

    // Sends one message (a line feed is added), within timeoutSeconds.
    bool Send(const std::string& message, double timeoutSeconds = 5.0);
    // The next line of response, without its line feed; nothing when the connection ended, the
    // line grew past MaxLine or did not end within the time (Problem says which). The connection
    // is closed then: a late answer would be taken for the next query's.
    std::optional<std::string> Line(double timeoutSeconds);
    // Sends a query and gives its response line.
    std::optional<std::string> Query(const std::string& message, double timeoutSeconds);
    const std::string& Problem() const { return Why; }

    // "host:port" as given, with the wire's default port filled in: every text is one, and what it
    // names is the resolver's to judge.
    static ScpiWire::TEndpoint Split(const std::string& where);

private:
    // Waits for events on the socket until the end (seconds on the steady clock): > 0 ready,
    // 0 the time is over, < 0 cancelled or failed (Why set).
    int Wait(short events, double end);

    int Socket = -1;
    std::string Buffer;
    std::string Why;
    std::function<bool()> Cancelled;
};

// A text from a server as the view shows it: at most most characters on one line, a longer one
// cut with an ellipsis; control characters, the marks that turn text around or hide it (such as
// U+202E) and bytes that are no UTF-8 written out as \xNN or \uNNNN, a backslash as \\, so that a
// server can neither break the status line nor make it say what it did not.
std::string PrintableServerText(std::string_view text, std::size_t most = 160);
