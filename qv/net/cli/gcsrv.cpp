// The game-thread side of the server connections: network codes 4 to 9
// arrive as event 35 and go to the protocol procedure of their connection.
//
// The dispatcher's records belong to the game thread and take no lock.
// Events for a key whose record is gone (a close raced with a destroy, or a
// replayed recording that lacks the connect) are ignored: nothing of a
// record is touched before it is found.
#include <cstring>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/socket.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "engine/event/event.h"
#include "qv/net/cli/gcconn.h"

namespace {

struct GcSrvConnection {
    uint32_t key;
    CW9xSocket* socket;  // null in playback
    GcConn* conn;        // one reference; null in playback
    void* state;         // the protocol procedure's
    GcProtocolProc proc;
    SocketAddr address;  // the peer, for the log
    uint32_t eventRun;   // the context's run in which eventBytes were posted
    uint32_t eventBytes; // bytes of events its messages posted in that run
    bool overEvents;     // past GC_CONN_EVENT_MAX_BYTES: dropped
};

GcProtocolProc s_procs[2];              // protocol 0 (game), protocol 3 (login)
void (*s_runTransactions)();            // after every network event
CArray<GcSrvConnection*> s_connections;  // by key, game thread only
GcSrvConnection* s_handling;             // whose received data are being handled

int CallNone(uint32_t, CW9xSocket*, uint32_t, const void*, void**) {
    return 1;
}

GcProtocolProc ProcOf(uint32_t protocol) {
    GcProtocolProc proc = nullptr;
    switch (protocol) {
    case GC_PROTOCOL_GAME:
        proc = s_procs[0];
        break;
    case GC_PROTOCOL_AUTH:
        proc = s_procs[1];
        break;
    default:
        ErrAssert("No valid case for switch variable 'protocol'", __FILE__, __LINE__);
    }
    return proc ? proc : CallNone;
}

unsigned Find(uint32_t key) {
    for (unsigned i = 0; i < s_connections.Count(); ++i)
        if (s_connections[i]->key == key)
            return i;
    return ~0u;
}

void Destroy(unsigned index) {
    GcSrvConnection* rec = s_connections[index];
    rec->proc(3, rec->socket, 0, nullptr, &rec->state);
    if (rec->conn)
        GcConnRelease(rec->conn);
    s_connections.RemoveAt(index);
    delete rec;
}

void GcSrvOnEvent(const EventHdr* hdr, const void* data) {
    EventDataMessage msg;
    std::memcpy(&msg, data, sizeof msg);
    if (msg.code < GC_NET_CONNECT_FAILED || msg.code > GC_NET_LOOKUP_DONE)
        return;
    const uint8_t* body = static_cast<const uint8_t*>(data) + sizeof msg;

    switch (msg.code) {
    case GC_NET_CONNECT_FAILED: {
        if (msg.bytes != sizeof(uint32_t)) {
            LogMsg(2, "Connection event %u: %u bytes, ignored", msg.code, msg.bytes);
            break;
        }
        uint32_t protocol;
        std::memcpy(&protocol, body, sizeof protocol);
        ProcOf(protocol)(0, nullptr, 0, nullptr, nullptr);
        break;
    }
    case GC_NET_CONNECTED: {
        if (msg.bytes != sizeof(GcConnPayload)) {
            LogMsg(2, "Connection event %u: %u bytes, ignored", msg.code, msg.bytes);
            break;
        }
        GcConnPayload payload;
        std::memcpy(&payload, body, sizeof payload);
        if (EventIsPlayback()) {
            // The recording holds another process's pointers.
            payload.socket = nullptr;
            payload.conn = nullptr;
        } else {
            // The pointers are only trusted through the live record of the key.
            payload.conn = GcConnClaim(payload.key);
            if (!payload.conn)
                break;
        }
        auto* rec = new GcSrvConnection{payload.key, payload.socket, payload.conn, nullptr,
                                        ProcOf(payload.protocol), payload.address, 0, 0, false};
        s_connections.Add(rec);
        if (!rec->proc(1, rec->socket, sizeof payload, &payload, &rec->state) && rec->socket)
            SocketShutdown(rec->socket, 1);
        break;
    }
    case GC_NET_CLOSED: {
        unsigned i = Find(msg.source);
        if (i == ~0u)
            break;
        GcSrvConnection* rec = s_connections[i];
        rec->proc(2, rec->socket, 0, nullptr, &rec->state);
        EventPost(EventContextGetActive(), msg.source, GC_NET_DESTROY, nullptr, 0);
        break;
    }
    case GC_NET_DESTROY: {
        unsigned i = Find(msg.source);
        if (i != ~0u)
            Destroy(i);
        break;
    }
    case GC_NET_DATA: {
        unsigned i = Find(msg.source);
        if (i == ~0u)
            break;
        GcSrvConnection* rec = s_connections[i];
        if (rec->conn)
            GcConnDataRead(rec->conn, msg.bytes);
        if (rec->overEvents)
            break;  // dropped; its socket is going down
        s_handling = rec;
        const int keep = rec->proc(4, rec->socket, msg.bytes, body, &rec->state);
        s_handling = nullptr;
        if (rec->overEvents) {
            char16_t peer[32];
            SocketAddrFormat(&rec->address, peer, std::size(peer), SOCKET_ADDR_FORMAT_PORT);
            LogMsg(2, "Server %S dropped: its messages posted %u bytes of events in one run",
                   peer, rec->eventBytes);
        }
        if ((!keep || rec->overEvents) && rec->socket)
            SocketShutdown(rec->socket, 1);
        break;
    }
    case GC_NET_LOOKUP_DONE:
        break;
    }
    *hdr->handled = 1;
    if (s_runTransactions)
        s_runTransactions();
}

}  // namespace

void GcSrvSetProtocolProc(uint32_t protocol, GcProtocolProc proc) {
    switch (protocol) {
    case GC_PROTOCOL_GAME:
        s_procs[0] = proc;
        break;
    case GC_PROTOCOL_AUTH:
        s_procs[1] = proc;
        break;
    default:
        ErrAssert("No valid case for switch variable 'protocol'", __FILE__, __LINE__);
    }
}

void GcSrvSetTransactionProc(void (*proc)()) {
    s_runTransactions = proc;
}

void GcSrvRegister() {
    EventRegisterHandler(EVENT_MESSAGE, GcSrvOnEvent, 0);
}

void GcSrvUnregister() {
    EventUnregisterHandler(EVENT_MESSAGE, GcSrvOnEvent);
}

void GcSrvShutdownSockets() {
    for (GcSrvConnection* rec : s_connections)
        if (rec->socket)
            SocketShutdown(rec->socket, 1);
}

void GcSrvDestroyAll() {
    while (s_connections.Count())
        Destroy(s_connections.Count() - 1);
}

bool GcSrvChargeEvent(uint32_t bytes) {
    GcSrvConnection* rec = s_handling;
    if (!rec)
        return true;
    if (rec->overEvents)
        return false;
    // Events posted in one run are read in the next, so what one connection
    // has queued is at most two runs' worth.
    const uint32_t run = EventContextGetRuns(EventContextGetActive());
    if (rec->eventRun != run) {
        rec->eventRun = run;
        rec->eventBytes = 0;
    }
    if (bytes > GC_CONN_EVENT_MAX_BYTES - rec->eventBytes) {
        rec->overEvents = true;
        return false;
    }
    rec->eventBytes += bytes;
    return true;
}

unsigned GcSrvConnectionCount() {
    return s_connections.Count();
}
