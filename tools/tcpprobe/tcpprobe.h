// A loopback TCP listener that tests point clients at: it accepts and keeps
// connections, closes them at once, or reads a request and answers with
// fixed bytes before closing, as the test commands, and records what each
// connection sent. Addresses outside 127.0.0.0/8 are refused.
//
// For a port that refuses connections, Refusing() binds a port and closes
// it again, so nothing listens there. CTcpStall is a port where connects
// stay under way.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum TcpProbeMode {
    TCP_PROBE_KEEP,   // accept, record, keep open until Stop or CloseAll
    TCP_PROBE_CLOSE,  // accept and close at once
    TCP_PROBE_REPLY,  // read until the request's blank line, answer, close
};

class CTcpProbe {
public:
    CTcpProbe() = default;
    ~CTcpProbe() { Stop(); }
    CTcpProbe(const CTcpProbe&) = delete;
    CTcpProbe& operator=(const CTcpProbe&) = delete;

    // port 0 takes a free one. False when it cannot listen (errno kept).
    bool Start(const std::string& address, uint16_t port, TcpProbeMode mode);
    void Stop();
    uint16_t Port() const { return m_port; }
    void SetMode(TcpProbeMode mode) { m_mode = mode; }
    void SetReply(const std::string& reply);
    // Closes every kept connection (the client sees the server close).
    void CloseAll();

    unsigned Accepted() const { return m_accepted.load(); }
    // The bytes each accepted connection sent so far, in accept order.
    std::vector<std::string> Received();

    // A port of address on which nothing listens: 0 when none was found.
    static uint16_t Refusing(const std::string& address);

private:
    void Run();

    std::thread m_thread;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    uint16_t m_port = 0;
    std::atomic<TcpProbeMode> m_mode{TCP_PROBE_KEEP};
    std::atomic<unsigned> m_accepted{0};
    std::atomic<bool> m_closeAll{false};
    std::mutex m_lock;  // leaf: guards the texts below
    std::string m_reply;
    std::vector<std::string> m_received;
};

// A listener that never accepts, whose accept queue is filled at the start:
// the system drops further handshakes, so a connect to it stays under way
// (until it is cancelled or the system gives up, minutes later).
class CTcpStall {
public:
    CTcpStall() = default;
    ~CTcpStall();
    CTcpStall(const CTcpStall&) = delete;
    CTcpStall& operator=(const CTcpStall&) = delete;

    // False when it cannot listen or the queue never filled.
    bool Start(const std::string& address);
    uint16_t Port() const { return m_port; }

private:
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::vector<int> m_fillers;
};
