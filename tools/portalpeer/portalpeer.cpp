// The local portal server (see portalpeer.h): one CPortalSession per
// connection, over the loop server's sockets.
#include "tools/portalpeer/portalpeer.h"

#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/rtl/log.h"
#include "platform/portal/portalwire.h"
#include "tools/dataset/worldaccounts.h"
#include "tools/loginserver/loginserver.h"

using namespace portal;

// What the sessions share with the tests; under the loop server's lock.
struct CPortalPeer::Shared {
    // Points at the lock of the peer's m_server: the peer's setters take it, and Receive asserts
    // that it is held.
    CCritSection* lock = nullptr;
    std::vector<PortalAccount> accounts;
    PortalPeerFault fault = PORTAL_PEER_FAULT_NONE;
    PortalPeerStats stats;
    std::string accountsFile;  // empty: the accounts given
};

namespace {

// The accounts the login server made are known by their credential hash.
bool CheckCredential(const std::u16string& email, const std::u16string& password, const std::vector<uint8_t>& hash) {
    // Hashes what the client sent and compares that with the stored hash; the derived hash is
    // wiped before its memory is given back.
    std::vector<uint8_t> made = LsCredentialHash(email, password);
    const bool same = made == hash;
    std::fill(made.begin(), made.end(), uint8_t(0));
    return same;
}

class CPeerSession : public CLoopSession {
public:
    // The session is handed the address of m_fileAccounts, so that member has to stay declared,
    // and so constructed, before m_session.
    explicit CPeerSession(CPortalPeer::Shared* shared)
        : m_shared(shared), m_fileAccounts(shared->accounts), m_session(&m_fileAccounts) {
        m_session.SetCredentialCheck(CheckCredential);
    }

    ~CPeerSession() override { std::fill(m_in.begin(), m_in.end(), uint8_t(0)); }

    bool Receive(const uint8_t* data, size_t bytes, std::vector<uint8_t>* out) override {
        ASSERT(m_shared->lock->IsHeld());
        // Whole frames are answered at once, so what waits here is less
        // than one frame: the frame length bounds it.
        m_in.insert(m_in.end(), data, data + bytes);
        for (;;) {
            // The size includes the two length bytes: {1, 0, 9} is a frame of 3 with a body of one
            // byte. A negative size is a length out of bounds; 0 means the rest of the frame has
            // yet to arrive.
            long size = PortalWireFrameSize(m_in.data(), m_in.size());
            if (size < 0)
                return Refuse("frame length");
            if (size == 0)
                return true;
            PortalWireRequest request;
            bool ok = PortalWireGetRequest(m_in.data() + 2, size_t(size) - 2, &request);
            // The request held the password: no copy of it stays.
            std::fill(m_in.begin(), m_in.begin() + size, uint8_t(0));
            m_in.erase(m_in.begin(), m_in.begin() + size);
            if (!ok)
                return Refuse("malformed request");
            // Counted once decoded but before the fault switch, so a request met with garbage or a
            // close still appears in kinds, while a malformed one does not.
            ++m_shared->stats.requests;
            m_shared->stats.kinds.push_back(request.kind);
            // Returns false without going through Refuse, so a close on request does not count as
            // refused.
            if (m_shared->fault == PORTAL_PEER_FAULT_CLOSE)
                return false;
            if (m_shared->fault == PORTAL_PEER_FAULT_GARBAGE) {
                const uint8_t garbage[] = {3, 0, 0x7F, 1, 2};
                out->insert(out->end(), garbage, garbage + sizeof garbage);
            } else {
                // Answers are appended to out, so several frames in one Receive leave their
                // notifications in the order of the requests.
                PortalWirePutNote(Answer(request), out);
            }
            // The password and the second factor's code: no copy stays.
            for (std::u16string& text : request.text)
                std::fill(text.begin(), text.end(), u'\0');
        }
    }

private:
    bool Refuse(const char* why) {
        LogMsg(1, "Portal peer: connection refused: %s", why);
        ++m_shared->stats.refused;
        return false;
    }

    // The accounts as the file has them now, for a sign-in.
    void Reload() {
        // The session works on m_fileAccounts through a pointer, so it is cancelled before the
        // entries are replaced. This happens even when the file then turns out to be unreadable.
        m_session.Cancel();
        if (m_shared->accountsFile.empty()) {
            m_fileAccounts = m_shared->accounts;
            return;
        }
        std::vector<WorldAccount> world;
        std::string error;
        // The file is read into a separate list, so a failure leaves m_fileAccounts as it was. On
        // a connection's first sign-in those are the accounts the constructor copied.
        if (!WorldAccountsRead(m_shared->accountsFile, &world, &error)) {
            LogMsg(2, "Portal peer: the accounts file cannot be read (%s); the accounts stay", error.c_str());
            return;
        }
        m_fileAccounts.clear();
        for (const WorldAccount& w : world)
            m_fileAccounts.push_back(PortalAccountFromWorld(w));
    }

    // Only a login reloads the accounts. Listing, token and second factor requests work on what
    // the last login of this connection loaded, so the data does not change between the steps of
    // one sign-in.
    PortalNote Answer(const PortalWireRequest& r) {
        switch (r.kind) {
        case PORTAL_WIRE_LOGIN:
            Reload();
            return m_session.Login(r.text[0], r.text[1]);
        case PORTAL_WIRE_LIST:
            return m_session.ListGameAccounts(r.text[0]);
        case PORTAL_WIRE_TOKEN:
            return m_session.RequestGameToken(r.text[0], r.text[1]);
        default:
            return m_session.SecondaryAuth(r.text[0], r.a);
        }
    }

    // Not owned: ~CPortalPeer stops the server before it deletes this.
    CPortalPeer::Shared* m_shared;
    std::vector<PortalAccount> m_fileAccounts;  // what the session answers from
    CPortalSession m_session;
    std::vector<uint8_t> m_in;  // client bytes not yet answered
};

}  // namespace

std::vector<PortalAccount> PortalPeerDemoAccounts() {
    PortalAccount a;
    a.email = u"player@example.test";
    a.password = u"demo";
    // Counting bytes make the values easy to check: the user id runs A0, A1, ... and the token 10,
    // 11, ...; the tests compare against them.
    for (unsigned i = 0; i < PORTAL_ID_BYTES; ++i)
        a.userId[i] = uint8_t(0xA0 + i);
    a.gameAccounts = {u"main"};
    for (unsigned i = 0; i < PORTAL_TOKEN_BYTES; ++i)
        a.token[i] = uint8_t(0x10 + i);
    return {a};
}

PortalAccount PortalAccountFromWorld(const WorldAccount& w) {
    PortalAccount a;
    a.email = w.email;
    a.password = w.password;
    a.credentialHash = w.passwordHash;
    // The smaller of the two sizes bounds each copy: a longer value is cut to the array, a shorter
    // one fills only its leading bytes.
    std::memcpy(a.userId, w.portalUserId.data(), std::min(w.portalUserId.size(), sizeof a.userId));
    std::memcpy(a.token, w.token.data(), std::min(w.token.size(), sizeof a.token));
    a.gameAccounts = {u"main"};
    if (!w.secondFactor.empty()) {
        a.loginCode = PORTAL_NOTIFY_SECONDARY_AUTH;
        a.secondFactor = w.secondFactor;
    }
    return a;
}

// The lock's address is taken in the body, when m_server has been constructed; m_shared is
// declared first and initialized before it.
CPortalPeer::CPortalPeer() : m_shared(new Shared) {
    m_shared->lock = &m_server.Lock();
}

// The sessions hold m_shared as a plain pointer, so the server's thread has to be joined before
// the delete.
CPortalPeer::~CPortalPeer() {
    Stop();
    delete m_shared;
}

// Stores the accounts before the server starts, because each new session copies them in its
// constructor. They stay replaced even if the server then fails to start.
bool CPortalPeer::Start(std::vector<PortalAccount> accounts, const std::string& address,
                        uint16_t port) {
    {
        CLockGuard guard(m_server.Lock());
        m_shared->accounts = std::move(accounts);
    }
    Shared* shared = m_shared;
    return m_server.Start([shared] { return std::make_unique<CPeerSession>(shared); }, address,
                          port);
}

void CPortalPeer::Stop() {
    m_server.Stop();
}

// Takes effect at the next sign-in, on open connections too, since Reload looks at the path each
// time.
void CPortalPeer::SetAccountsFile(const std::string& path) {
    CLockGuard guard(m_server.Lock());
    m_shared->accountsFile = path;
}

// Receive runs under the same lock, so the switch applies from the next Receive and never between
// two frames of one call.
void CPortalPeer::SetFault(PortalPeerFault fault) {
    CLockGuard guard(m_server.Lock());
    m_shared->fault = fault;
}

// The counters are copied together under the lock. The connection count is the server's own and is
// read after the lock is released, so it can be newer than the rest.
PortalPeerStats CPortalPeer::Stats() {
    PortalPeerStats stats;
    {
        CLockGuard guard(m_server.Lock());
        stats = m_shared->stats;
    }
    stats.connections = m_server.Connections();
    return stats;
}
