// The socket side of the server connections.
//
// Records (GcConn) are reference counted; the socket side owns one
// reference from creation until the socket closes or the last connect
// attempt fails, and the dispatcher owns one while its record exists. The
// outstanding count (records alive plus lookups in flight) is what
// GcConnWaitIdle waits on at exit. The dispatcher's reference travels in the
// connect event; should the context end with that event still queued (a
// stop while the game thread was held by a question), GcConnWaitIdle gives
// it back, and the event, if ever dispatched, finds nothing to claim.
//
// Locking: the connection lock guards the module state and the records'
// links and counts. The socket thread (GcConnNotify) and the lookup thread
// (GcConnOnLookup) take it; calls into SocketConnect, SocketShutdown and
// SocketConnectCancel, and EventPost, are made under it (the socket and
// event-queue locks lie below it). AddrLookupCancel and the blanket
// SocketConnectCancel of GcConnShutdown run without it, as their
// completions take it on other threads.
#include "qv/net/cli/gcconn.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/lookup.h"
#include "base/os/win32/exe/socket.h"
#include "base/os/win32/exe/time.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/random.h"
#include "base/services/dnsname.h"
#include "engine/event/event.h"
#include "net/gamelib/gmrandom.h"
#include "qv/param/param.h"

struct GcConn {
    int refs;               // under the lock
    uint32_t key;           // never 0, unique among live records
    uint32_t protocol;      // GC_PROTOCOL_*
    uint32_t index;         // host-name index it was made for
    uint32_t connectId;     // pending connect, 0 once connected
    CW9xSocket* socket;     // null until connected
    uint32_t retries;       // connect attempts left after a failure
    bool cancelled;         // closed while connecting: its failure is not retried
    bool unclaimed;         // a connect event carries a reference not yet claimed
    SocketAddr address;
    CArray<uint8_t> data;   // sent as soon as the connection is made
    std::atomic<uint32_t> unread{0};  // posted as code 8, not yet dispatched
};

namespace {

CCritSection s_lock;                // the connection lock
EventContext* s_context;            // the client's; null after shutdown
unsigned s_port = GC_DEFAULT_PORT;  // of every connection
CRandomMinStd s_random;             // chooses among the login addresses
uint32_t s_index = 1;               // current host-name index
uint32_t s_lookupPending;           // bit per host-name index
GcConn* s_login;                    // the login attempt or connection in progress
CArray<SocketAddr> s_addresses;     // the login server's
SocketAddr s_preferred;             // tried first when in the list
bool s_override;                    // the address came from the command line
std::atomic<int> s_outstanding;     // records alive + lookups in flight
CArray<GcConn*> s_records;          // every live record
uint32_t s_lastKey;                 // key counter

int GcConnNotify(CW9xSocket* socket, uint32_t event, void* record, uintptr_t* userWord);
void GcConnOnLookup(uintptr_t index, const char16_t* name, unsigned count,
                    const SocketAddr* addresses);

GcConn* FindRecord(uint32_t key) {
    for (GcConn* conn : s_records)
        if (conn->key == key)
            return conn;
    return nullptr;
}

GcConn* CreateRecord(uint32_t protocol, uint32_t index, uint32_t retries) {
    ASSERT(s_lock.IsHeld());
    GcConn* conn = new GcConn();
    conn->refs = 1;
    do {
        s_lastKey = s_lastKey == 0xFFFFFFFFu ? 1 : s_lastKey + 1;
    } while (FindRecord(s_lastKey));
    conn->key = s_lastKey;
    conn->protocol = protocol;
    conn->index = index;
    conn->retries = retries;
    conn->data.SetChunk(256);
    s_records.Add(conn);
    ++s_outstanding;
    return conn;
}

void DestroyRecord(GcConn* conn) {
    ASSERT(s_lock.IsHeld());
    SocketClose(conn->socket);
    if (s_login == conn)
        s_login = nullptr;
    for (unsigned i = 0; i < s_records.Count(); ++i)
        if (s_records[i] == conn) {
            s_records.RemoveAt(i);
            break;
        }
    delete conn;
    --s_outstanding;
}

void Connect(GcConn* conn) {
    ASSERT(s_lock.IsHeld());
    SocketConnect(&conn->connectId, &conn->address, GcConnNotify, 0, uintptr_t(conn),
                  conn->data.Ptr(), conn->data.Count(), 0, 0, SOCKET_SYSTEM_BUFFER_BYTES,
                  SOCKET_SYSTEM_BUFFER_BYTES);
}

void Post(uint32_t key, uint32_t code, const void* data, uint32_t bytes, int* posted = nullptr) {
    ASSERT(s_lock.IsHeld());
    int ok = s_context ? EventPost(s_context, key, code, data, bytes) : 0;
    if (posted)
        *posted = ok;
}

void CloseProtocol(uint32_t protocol) {
    ASSERT(s_lock.IsHeld());
    for (GcConn* conn : s_records) {
        if (conn->protocol != protocol)
            continue;
        if (conn->socket)
            SocketShutdown(conn->socket, 1);
        else if (conn->connectId) {
            conn->cancelled = true;
            SocketConnectCancel(GcConnNotify, conn->connectId);
        }
    }
}

int GcConnNotify(CW9xSocket* socket, uint32_t event, void* record, uintptr_t* userWord) {
    CLockGuard guard(s_lock);
    switch (event) {
    case SOCKET_EVENT_CONNECT_FAILED: {
        GcConn* conn = reinterpret_cast<GcConn*>(static_cast<SocketConnectRecord*>(record)->value);
        conn->connectId = 0;
        if (s_login == conn)
            s_login = nullptr;
        if (s_context && conn->retries && !conn->cancelled) {
            --conn->retries;
            LogMsg(2, "Retrying %s server connection",
                   conn->protocol == GC_PROTOCOL_AUTH ? "auth" : "game");
            Connect(conn);
            return 0;
        }
        uint32_t protocol = conn->protocol;
        Post(0, GC_NET_CONNECT_FAILED, &protocol, sizeof protocol);
        GcConnRelease(conn);
        std::memset(&s_preferred, 0, sizeof s_preferred);
        return 0;
    }
    case SOCKET_EVENT_CONNECTED: {
        GcConn* conn = reinterpret_cast<GcConn*>(static_cast<SocketConnectRecord*>(record)->value);
        conn->socket = socket;
        conn->connectId = 0;
        *userWord = uintptr_t(conn);
        GcConnPayload payload{};
        payload.socket = socket;
        payload.conn = conn;
        payload.address = conn->address;
        payload.protocol = conn->protocol;
        payload.key = conn->key;
        GmRandomBytes(sizeof payload.random, payload.random);
        int posted = 0;
        Post(0, GC_NET_CONNECTED, &payload, sizeof payload, &posted);
        if (!posted)
            return 0;  // nobody to hand it to: the close releases the record
        ++conn->refs;  // the dispatcher's, once it claims it
        conn->unclaimed = true;
        return 1;
    }
    case SOCKET_EVENT_DISCONNECTED: {
        GcConn* conn = reinterpret_cast<GcConn*>(*userWord);
        if (!conn)
            return 0;
        *userWord = 0;
        if (s_login == conn)
            s_login = nullptr;
        Post(conn->key, GC_NET_CLOSED, nullptr, 0);
        GcConnRelease(conn);
        return 0;
    }
    case SOCKET_EVENT_DATA: {
        GcConn* conn = reinterpret_cast<GcConn*>(*userWord);
        auto* data = static_cast<SocketDataRecord*>(record);
        data->consumed = data->bytes;
        if (!conn)
            return 0;
        // The socket thread reads as fast as the peer sends; what the game
        // thread has not read yet is bounded, or a flood would queue
        // without limit.
        const uint32_t unread = conn->unread.load();
        if (unread + data->bytes > GC_CONN_UNREAD_MAX) {
            char16_t peer[32];
            SocketAddrFormat(&conn->address, peer, std::size(peer), SOCKET_ADDR_FORMAT_PORT);
            LogMsg(2, "Server %S dropped: %u bytes received and not yet read", peer, unread);
            return 0;
        }
        conn->unread += data->bytes;
        int posted = 0;
        Post(conn->key, GC_NET_DATA, data->data, data->bytes, &posted);
        if (!posted)
            conn->unread -= data->bytes;
        return posted;
    }
    default:
        return 0;
    }
}

void GcConnOnLookup(uintptr_t index, const char16_t*, unsigned count, const SocketAddr* addresses) {
    {
        CLockGuard guard(s_lock);
        s_lookupPending &= ~(1u << index);
        if (index == s_index && s_context) {
            s_addresses.Clear();
            s_addresses.Append(addresses, count);
            GcConnLoginConnect();
            Post(0, GC_NET_LOOKUP_DONE, nullptr, 0);
        }
    }
    --s_outstanding;
}

}  // namespace

void GcConnInit(unsigned port) {
    CLockGuard guard(s_lock);
    s_context = EventContextGetActive();
    s_port = port;
    uint32_t seed = ExeTimeGetMs() ^ uint32_t(uintptr_t(&seed));
    GmRandomAddEntropy(&seed);
    s_random.Init(seed);
    s_index = 1;
}

void GcConnSeedAddressChoice(uint32_t seed) {
    CLockGuard guard(s_lock);
    s_random.Init(seed);
}

void GcConnBuildHostName(char16_t* buffer, unsigned chars) {
    DnsNameBuild(DNS_BASE_MAKER, u"Auth", 1, int(ProgramGetId()), chars, buffer,
                 ParamGetFlag(PARAM_FLAG_FQDN) ? unsigned(DNS_NAME_FLAG_FQDN) : 0u);
}

int GcConnLoginEnsure(unsigned index, const SocketAddr* preferredAddress) {
    CLockGuard guard(s_lock);
    int switched = 0;
    if (index != s_index && index != 1) {
        s_index = index;
        s_login = nullptr;
        CloseProtocol(GC_PROTOCOL_AUTH);
        if (!s_override) {
            s_addresses.Clear();
            s_preferred = *preferredAddress;
        }
        switched = 1;
    } else if (!s_override) {
        s_preferred = *preferredAddress;
    }

    if (s_addresses.Count()) {
        GcConnLoginConnect();
    } else if (!(s_lookupPending & (1u << s_index))) {
        s_lookupPending |= 1u << s_index;
        if (s_index != 0)
            ErrAssert("No valid case for switch variable 'dns'", __FILE__, __LINE__);
        char16_t name[GC_HOST_NAME_CHARS];
        GcConnBuildHostName(name, GC_HOST_NAME_CHARS);
        ++s_outstanding;
        uint32_t cancelId;
        AddrLookupStart(&cancelId, GcConnOnLookup, name, s_port, s_index);
    }
    return switched;
}

void GcConnLoginConnect() {
    CLockGuard guard(s_lock);
    if (s_login || !s_addresses.Count())
        return;
    uint8_t initial[16];
    CByteWriter writer(initial, sizeof initial);
    writer.U32(0x000C0400);
    writer.U32(ProgramGetBuild());
    writer.U32(ProgramGetId());
    writer.U32(4);

    GcConn* conn = CreateRecord(GC_PROTOCOL_AUTH, s_index, 1);
    s_login = conn;
    conn->data.Append(initial, sizeof initial);
    const SocketAddr* chosen = nullptr;
    for (const SocketAddr& addr : s_addresses)
        if (!std::memcmp(&addr, &s_preferred, sizeof addr)) {
            chosen = &addr;
            break;
        }
    if (!chosen)
        chosen = &s_addresses[s_random.Next() % s_addresses.Count()];
    conn->address = *chosen;
    Connect(conn);
}

void GcConnOpenGame(uint32_t protocol, const SocketAddr* address, const void* data, uint32_t bytes) {
    // A recording replays its connections' events; no real server is asked.
    if (EventIsPlayback())
        return;
    CLockGuard guard(s_lock);
    GcConn* conn = CreateRecord(protocol, 1, 2);
    conn->address = *address;
    SocketAddrSetPort(s_port, &conn->address);
    conn->data.Append(static_cast<const uint8_t*>(data), bytes);
    Connect(conn);
}

void GcConnCloseProtocol(uint32_t protocol) {
    CLockGuard guard(s_lock);
    CloseProtocol(protocol);
}

void GcConnCloseProtocolLocked(uint32_t protocol) {
    GcConnCloseProtocol(protocol);
}

int GcConnPending() {
    CLockGuard guard(s_lock);
    if (s_lookupPending || s_login)
        return -1;
    return s_addresses.Count() ? GC_ERROR_AUTH_UNREACHABLE : GC_ERROR_NO_AUTH_ADDRESS;
}

void GcSetLoginServerAddress(const char16_t* text) {
    CLockGuard guard(s_lock);
    SocketAddr addr;
    if (text && SocketAddrParse(&addr, text, GC_DEFAULT_PORT)) {
        LogMsg(1, "AuthSrv (%S)", text);
        s_addresses.Clear();
        s_addresses.Add(addr);
        s_override = true;
    } else {
        s_override = false;
    }
}

void GcConnShutdown() {
    SocketConnectCancel(GcConnNotify, 0);
    AddrLookupCancel(GcConnOnLookup, 0);
    CLockGuard guard(s_lock);
    s_context = nullptr;
    CloseProtocol(GC_PROTOCOL_AUTH);
    CloseProtocol(GC_PROTOCOL_GAME);
}

void GcConnWaitIdle() {
    {
        CLockGuard guard(s_lock);
        ASSERT_TEXT(!s_context, "!s_context");
        // No connect event can be posted now; the ones never dispatched
        // would hold their records for ever.
        for (unsigned i = s_records.Count(); i-- > 0;) {
            GcConn* conn = s_records[i];
            if (conn->unclaimed) {
                conn->unclaimed = false;
                GcConnRelease(conn);
            }
        }
    }
    while (s_outstanding.load())
        ExeSleep(10);
    // Ready for another start (a test, or a second login session).
    CLockGuard guard(s_lock);
    s_addresses.Clear();
    std::memset(&s_preferred, 0, sizeof s_preferred);
    s_override = false;
    s_index = 1;
}

void GcConnRelease(GcConn* conn) {
    CLockGuard guard(s_lock);
    int prevCount = conn->refs;
    ASSERT(prevCount);
    if (--conn->refs == 0)
        DestroyRecord(conn);
}

GcConn* GcConnClaim(uint32_t key) {
    CLockGuard guard(s_lock);
    GcConn* conn = FindRecord(key);
    if (!conn || !conn->unclaimed)
        return nullptr;
    conn->unclaimed = false;
    return conn;
}

void GcConnDataRead(GcConn* conn, uint32_t bytes) {
    const uint32_t unread = conn->unread.load();
    conn->unread -= bytes <= unread ? bytes : unread;
}

int GcConnOutstanding() {
    return s_outstanding.load();
}

int GcConnUnclaimed() {
    CLockGuard guard(s_lock);
    int count = 0;
    for (GcConn* conn : s_records)
        count += conn->unclaimed;
    return count;
}
