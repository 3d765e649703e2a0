// A loopback TCP server for the local test peers: it listens on an address
// of 127.0.0.0/8 only, accepts connections on a thread of its own, hands
// what each connection sends to that connection's session and writes back
// what the session answers. A peer supplies the protocol (CLoopSession) and
// nothing of sockets.
//
// A session that refuses its input (Receive returns false) ends its
// connection once the answer already given is written, or at once, its
// answers dropped, where the session says the connection is cut (a client
// that broke the protocol). A connection whose client closes ends too. Stop
// joins the thread and closes everything.
//
// The peer may also send on its own (SendEach: to every connection), drop
// every connection at once (DropAll) and cut its writes into pieces
// (SetWriteChunk), so a client reads its messages in parts.
//
// A connection whose answers pass LOOP_PENDING_MAX_BYTES unsent (its client
// does not read) is dropped with a log line.
//
// Locking: sessions are created and called under the server's lock (a
// leaf), which the peer may take for its own state shared with tests
// (Lock()); no socket call waits under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCritSection;

// Output a connection's socket has not taken yet. It is bounded: a client
// that stops reading cannot make a peer hold without limit; past
// LOOP_PENDING_MAX_BYTES the peer drops it.
inline constexpr size_t LOOP_PENDING_MAX_BYTES = size_t(4) << 20;

class CLoopPending {
public:
    bool Empty() const { return m_sent == m_bytes.size(); }
    size_t Bytes() const { return m_bytes.size() - m_sent; }
    // False, appending nothing, when the bytes would pass the bound.
    bool Append(const uint8_t* data, size_t bytes);
    // Hands the socket what it takes now, at most `chunk` bytes a send (0:
    // no limit). The bytes sent, or -1 when the socket failed.
    long Flush(int fd, size_t chunk = 0);
    void Clear();

private:
    std::vector<uint8_t> m_bytes;
    size_t m_sent = 0;  // the front already sent
};

class CLoopSession {
public:
    virtual ~CLoopSession() = default;
    // Takes bytes from the client and appends the answer to *out; false
    // ends the connection.
    virtual bool Receive(const uint8_t* data, size_t bytes, std::vector<uint8_t>* out) = 0;
    // Asked once Receive returned false: true ends the connection at once,
    // without the answers not yet sent.
    virtual bool Cut() const { return false; }
};

struct LoopCounters {
    uint32_t connections = 0;  // accepted since the start
    uint64_t bytesIn = 0;      // taken by sessions
    uint64_t bytesOut = 0;     // handed to sockets
};

class CLoopServer {
public:
    using SessionFactory = std::function<std::unique_ptr<CLoopSession>()>;

    CLoopServer();
    ~CLoopServer();
    CLoopServer(const CLoopServer&) = delete;
    CLoopServer& operator=(const CLoopServer&) = delete;

    // Binds (port 0: an ephemeral one), listens and starts the thread;
    // false when the address is not loopback or cannot be had.
    bool Start(SessionFactory factory, const std::string& address = "127.0.0.1", uint16_t port = 0);
    uint16_t Port() const { return m_port; }
    void Stop();

    // The lock sessions run under.
    CCritSection& Lock();
    // Connections accepted since the start.
    uint32_t Connections();
    LoopCounters Counters();

    // Calls send(session, &out) for every connection under the lock and
    // writes what it appends to out.
    void SendEach(const std::function<void(CLoopSession* session, std::vector<uint8_t>* out)>& send);
    // Closes every connection at once (the clients see the server go).
    void DropAll();
    // At most this many bytes a write (0: no limit).
    void SetWriteChunk(size_t bytes);
    // The name log lines give the peer ("Peer" unless set).
    void SetLogName(const char* name);

    struct Impl;

private:
    Impl* m_impl = nullptr;
    uint16_t m_port = 0;
};
