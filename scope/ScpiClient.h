#pragma once

// The few lines of SCPI the live view speaks to a running korvan12-scpi: one TCP connection, a
// message out, a line back. Its own small client, so that the view links nothing of the server.
// Like the server's sockets, it is the operating system outside linux/ and system/. No Qt.

#include <optional>
#include <string>

class TScpiClient {
public:
    TScpiClient() = default;
    ~TScpiClient();
    TScpiClient(const TScpiClient&) = delete;
    TScpiClient& operator=(const TScpiClient&) = delete;

    // "HOST" or "HOST:PORT" ("[::1]:5025" for an IPv6 address); 5025 when no port is given.
    // Empty on success, else why not, as the system says it.
    std::string Connect(const std::string& where, double timeoutSeconds);
    void Close();
    bool Connected() const { return Socket >= 0; }

    // Sends one message (a line feed is added).
    bool Send(const std::string& message);
    // The next line of response, without its line feed; nothing when the connection ended or
    // nothing came within the time (Problem says which).
    std::optional<std::string> Line(double timeoutSeconds);
    // Sends a query and gives its response line.
    std::optional<std::string> Query(const std::string& message, double timeoutSeconds);
    const std::string& Problem() const { return Why; }

    // "host:port" as given, with the default port filled in.
    static std::pair<std::string, std::string> Split(const std::string& where);

    static constexpr const char* DefaultPort = "5025";

private:
    int Socket = -1;
    std::string Buffer;
    std::string Why;
};
