// The login-server client: the transaction queue and the account state (see
// lscli.h for the story).
//
// A transaction is a small object with a state machine; the queue is a FIFO
// of them of which only the head is ever stepped, so a request waits behind
// every request queued before it. A step loops while the head makes
// progress: connect (state 0 -> 2), send once the login connection is
// welcomed (2 -> 3), wait while the connection it was sent on is still the
// active one, and complete (posting its event) once a reply marked it done
// or an error was set. Replies never step the queue themselves: the
// dispatcher runs it after every network event.
//
// Secrets. A request that needs a password holds only the credential hashes
// made from it, zeroed when the transaction goes; the proofs are made at
// send time and zeroed after the send. None of them is ever logged.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/mem.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "engine/event/event.h"
#include "net/gamelib/gmcred.h"
#include "net/gamelib/gmrandom.h"
#include "net/msg/msgqueue.h"
#include "platform/winsys/winsys.h"
#include "qv/char/charmsg.h"
#include "qv/net/cli/gcconn.h"
#include "qv/net/cli/gcgame.h"
#include "qv/net/cli/gcportal.h"
#include "qv/net/cli/lspriv.h"
#include "qv/param/param.h"
#include "qv/pref/pref.h"

namespace lscli {

// Allocated by S() and not freed by GcShutdown, so setters and getters work before GcInit and the
// values outlive a shutdown.
GcClientState* s_state;                         // the one client, made on first use
// Transactions put themselves in here when constructed and take themselves out when destroyed.
// Step and DeleteAll are the places that delete them.
CArray<GcTransaction*> s_queue;                // FIFO, head first
uint32_t s_nextId;                              // the last id taken
bool s_running;                                 // GcRunTransactions is on the stack
GcPortalHooks s_cliPortal;                         // the portal library's operations
bool s_portalGiven;                             // set by GcSetPortalHooks (tests)

}  // namespace lscli

namespace {

// The numbers are not the order of progress: a request goes NEW, CONNECTING, WAITING, DONE. An
// error ends it from any of these without passing through DONE.
enum : uint32_t {
    STATE_NEW = 0,
    STATE_DONE = 1,
    STATE_CONNECTING = 2,
    STATE_WAITING = 3,
};

// The low half of a type names the kind of request, and the high half holds class bits shared by
// several kinds. Kind comparisons mask with this so that class bits do not disturb them.
constexpr uint32_t KIND_MASK = 0xFFFF;
constexpr uint32_t CLASS_MASK = 0xFFFF0000;
// This bit also lies inside CLASS_MASK, so a mask carrying it both cancels the transactions that
// share the bit and closes the game connection.
constexpr uint32_t CANCEL_CLOSES_GAME = 0x20000000;
// The status a character summary gets once its deletion succeeded. A later summary upload or login
// reply for the same name sets the status back to 0.
constexpr uint32_t SUMMARY_DELETED = 3600;

using lscli::DeleteAll;
using lscli::GcTransaction;
using lscli::s_cliPortal;
using lscli::s_nextId;
using lscli::s_portalGiven;
using lscli::s_queue;
using lscli::s_running;
using lscli::s_state;
// Saved by GcInit when it installs its own callbacks and put back by GcShutdown.
void (*s_prevUpload)(unsigned, const void*);    // the preferences' upload before GcInit
void (*s_prevSendCharacter)(unsigned, const void*);  // and their character upload

// The preferences upload the account record through the login server.
void PrefUpload(unsigned bytes, const void* data) {
    GcUploadAccountPrefs(bytes, data);
}

GcClientState& S() {
    if (!s_state)
        s_state = new GcClientState;
    return *s_state;
}

// Ids start at 1 and skip 0 when the counter wraps: after 0xFFFFFFFF the increment gives 0, and 1
// is handed out instead.
uint32_t TakeId() {
    if (++s_nextId == 0)
        s_nextId = 1;
    return s_nextId;
}

// A null source counts as an empty string, which is why the request functions can pass optional
// names straight through.
void Copy(char16_t* dst, const char16_t* src, unsigned chars) {
    StrCopy(dst, src ? src : u"", chars);
}

// Lower-cases e-mail addresses before they are hashed, so that the same address typed in another
// case yields the same credential hash.
void CopyLower(char16_t* dst, const char16_t* src, unsigned chars) {
    StrToLowerCopy(dst, src ? src : u"", chars);
}

}  // namespace

// The base of all requests. Creating one with new is what queues it, so callers may drop the
// pointer; Step deletes the object when it completes.
class lscli::GcTransaction {
public:
    GcTransaction(uint32_t type, uint32_t protocol)
        : m_type(type), m_protocol(protocol), m_id(TakeId()) {
        // This runs before the derived constructor has filled in the request. It works because
        // none of the constructors runs the queue; one that did could have a half-built object
        // stepped.
        s_queue.Add(this);
    }
    // Removes the object from wherever it stands in the queue, so a transaction may be deleted out
    // of order and no stale pointer stays behind.
    virtual ~GcTransaction() {
        for (unsigned i = 0; i < s_queue.Count(); ++i) {
            if (s_queue[i] == this) {
                s_queue.RemoveAt(i);
                break;
            }
        }
    }
    GcTransaction(const GcTransaction&) = delete;
    GcTransaction& operator=(const GcTransaction&) = delete;

    // Returns nonzero once a connection has been asked for. A 0 leaves the transaction in
    // STATE_NEW, and Connect is called again on the next run of the queue.
    virtual int Connect() {
        switch (m_protocol) {
        case GC_PROTOCOL_AUTH: {
            const SocketAddr preferred = GcLoadPreferredAddress();
            GcConnLoginEnsure(1, &preferred);
            return 1;
        }
        // Only the login protocol is served here; a game transaction has to override Connect, as
        // GcTransGameConnect does.
        default:
            ErrAssert("No valid case for switch variable 'protocol'", __FILE__, __LINE__);
        }
    }
    virtual void Send() = 0;
    virtual void Complete() = 0;
    // The two Take functions do nothing by default, so a reply filler can call them on any waiting
    // transaction without checking its kind.
    virtual void TakeString(const char16_t*) {}
    virtual void TakeData(const SocketAddr*, uint32_t) {}

    uint32_t m_type;
    uint32_t m_protocol;
    uint32_t m_state = STATE_NEW;
    // A nonzero value makes Step complete the transaction whatever its state. A request cancelled
    // while still new therefore ends without having been sent.
    int32_t m_error = 0;
    // The key of the connection the request was sent on. If the active connection later shows
    // another key, the reply can no longer arrive and Step fails the request.
    uint32_t m_connKey = 0;
    // Travels in the request message, and the reply fillers use it to find the transaction again.
    uint32_t m_id;
};

namespace {

// A transaction whose completion event carries the record P.
template <class P, uint32_t Code>
class GcTrans : public GcTransaction {
public:
    explicit GcTrans(uint32_t type, uint32_t protocol = GC_PROTOCOL_AUTH)
        : GcTransaction(type, protocol) {}
    // Apply runs before the event is posted, so the account state is already up to date when the
    // event goes out. On an error Apply is skipped and the state stays as it was.
    void Complete() override {
        m_event.error = m_error;
        if (!m_error)
            Apply();
        Post();
    }
    virtual void Apply() {}
    void Post() { GcPostEvent(Code, &m_event, sizeof m_event); }
    // Each argument is one word, and strings and byte blocks go as pointers. Some senders wipe the
    // pointed-to buffer right after the call, so the data must be consumed before GcAuthSendArgs
    // returns.
    void Words(std::initializer_list<uintptr_t> words) {
        GcAuthSendArgs(words.begin(), uint32_t(words.size()));
    }

    // Serves as the request's storage too: constructors put the inputs here, Send reads them and
    // the completion event hands them back beside the reply's fields. It starts zeroed, so fields
    // no reply filled read as 0.
    P m_event{};
};

// Matches by id in any state, unlike FindWaiting, so it also finds requests that were not sent
// yet.
GcTransaction* FindQueued(uint32_t id) {
    for (GcTransaction* t : s_queue)
        if (t->m_id == id)
            return t;
    return nullptr;
}

// Finds a request that was sent and is still unanswered. A type of 0 accepts any kind; otherwise
// the low halves must agree. Callers that cast the result to a concrete class depend on this kind
// check.
GcTransaction* FindWaiting(uint32_t id, uint32_t type) {
    GcTransaction* t = FindQueued(id);
    if (!t || t->m_state != STATE_WAITING)
        return nullptr;
    if (type && (t->m_type & KIND_MASK) != (type & KIND_MASK))
        return nullptr;
    return t;
}

// The result points into the summaries array, so it should not be held across another add. It can
// be null even with add set, because a full list takes no new entry.
GcCharSummary* FindSummary(const char16_t* name, bool add) {
    CArray<GcCharSummary>& all = S().summaries;
    for (unsigned i = 0; i < all.Count(); ++i)
        if (!StrCmp(all[i].name, name, GC_NAME_CHARS))
            return &all[i];
    if (!add)
        return nullptr;
    if (all.Count() >= GC_CHAR_SUMMARIES_MAX) {
        LogMsg(2, "Character summaries full (%u), one dropped", all.Count());
        return nullptr;
    }
    // A new entry is all zero apart from its name; the caller fills in the rest.
    GcCharSummary fresh{};
    Copy(fresh.name, name, GC_NAME_CHARS);
    all.Add(fresh);
    return &all[all.Count() - 1];
}

// An empty name makes GcIsLoggedIn answer 0, so clearing the character also ends the logged-in
// state as callers see it.
void ClearCurrentCharacter() {
    S().characterName[0] = 0;
    MemZero(S().characterId, sizeof S().characterId);
}

// ---- the kinds -------------------------------------------------------------

class GcTransLogin : public GcTrans<GcLoginRecord, GC_EVENT_LOGIN> {
public:
    // The character name and the no-character flag are captured when the login is queued, so
    // GcSetLoginCharacter must be called first. Send later clears the shared name, and this copy
    // is what survives for the message and for Apply.
    GcTransLogin(const uint8_t* userId, const uint8_t* token) : GcTrans(GC_TRANS_LOGIN) {
        std::memcpy(m_userId, userId, sizeof m_userId);
        std::memcpy(m_token, token, sizeof m_token);
        Copy(m_event.characterName, S().characterName, GC_NAME_CHARS);
        m_noCharacter = S().noCharacterNamed;
    }
    ~GcTransLogin() override {
        MemZero(m_token, sizeof m_token);
    }
    // Replaces the base step: a login asks for a reconnect instead of settling for the connection
    // that is already there.
    int Connect() override {
        GcAuthReconnect();
        return 1;
    }
    void Send() override {
        // Unlike the character name, the e-mail and extra text are read at send time, so a
        // GcSetLoginAccount made while the login still waits in the queue takes effect.
        Copy(m_event.email, S().email, GC_EMAIL_CHARS);
        Copy(m_event.extra, S().extra, GC_NAME_CHARS);
        Words({LS_C_LOGIN, m_id, uintptr_t(m_userId), uintptr_t(m_token),
               uintptr_t(m_event.characterName), uintptr_t(m_event.extra)});
        // Everything the previous login left must go before replies to this one arrive, because
        // the summary, preferences and status replies write to the shared state or the record
        // while the login is still waiting.
        GcResetLoginState();
        // The login state was just reset, so from here on Step must announce it however the
        // request ends. A login cancelled before its send does not get the flag here.
        m_type |= GC_TRANS_NOTIFY_LOGIN;
    }
    void Complete() override {
        m_event.error = m_error;
        // A cancelled login also closes the login connection; other errors leave it alone.
        if (m_error == GC_ERROR_CANCELLED)
            GcConnCloseProtocolLocked(GC_PROTOCOL_AUTH);
        if (!m_error)
            Apply();
        Post();
    }
    void Apply() override {
        GcClientState& s = S();
        // The current region starts out as the home region. GcSetRegion and a completed redirect
        // can move it later, while homeRegion keeps the login's value.
        s.homeRegion = s.region = int32_t(m_event.homeRegion);
        std::memcpy(s.accountId, m_event.accountId, GC_GUID_BYTES);
        std::memcpy(s.characterId, m_event.characterId, GC_GUID_BYTES);
        s.accountType = m_event.accountType;
        s.access[0] = m_event.accessA;
        s.access[1] = m_event.accessB;
        s.renamesUsed = m_event.renamesUsed;
        s.features.Clear();
        for (unsigned i = 0; i < m_featureCount; ++i)
            s.features.Add(m_features[i]);
        GcSortFeatures(&s.features);
        // The access words as the server sent them stay in access; the adjustment works on a
        // second copy, and the getters choose between the two.
        s.adjusted[0] = s.access[0];
        s.adjusted[1] = s.access[1];
        GmAdjustAccountAccess(&s.adjusted[0], &s.adjusted[1], s.accountType);
        Copy(s.email, m_event.email, GC_EMAIL_CHARS);
        // Send cleared the shared name, so this line restores it. Without it GcIsLoggedIn would
        // stay 0 after a successful login.
        Copy(s.characterName, m_event.characterName, GC_NAME_CHARS);
        Copy(s.extra, m_event.extra, GC_NAME_CHARS);
        // When the login named no character, the first summary in the list stands in. Summary
        // replies are stored while the login waits, so they are already there when Apply runs.
        if (!s.characterName[0] && s.summaries.Count())
            Copy(s.characterName, s.summaries[0].name, GC_NAME_CHARS);
        // GcCheckLoginConnection gives 0 when the connection is up, hence the negation.
        if (m_noCharacter && !GcCheckLoginConnection())
            GcSendPlayerStatus(1);
    }
    // The value lands in the same field that GcTransactionTakeAccountReply fills, so whichever
    // reply came last decides the region Apply stores.
    void TakeData(const SocketAddr* address, uint32_t value) override {
        m_event.address = *address;
        m_event.homeRegion = value;
    }

    uint8_t m_userId[GC_GUID_BYTES];
    uint8_t m_token[GC_GUID_BYTES];
    int m_noCharacter;
    // Clamped to LS_FEATURES_MAX when the reply is taken. Entries of m_features at or beyond this
    // count are uninitialised and must not be read.
    unsigned m_featureCount = 0;
    GcFeatureEntry m_features[LS_FEATURES_MAX];
};

// The e-mail and password changes carry credential hashes, never the
// password; a fresh salt and proof are made for every send.
// The credential hashes of a change (old and new), wiped when the change
// goes; the old one is proved to the server under a fresh salt.
struct GcCredentialChange {
    // Holds the hash of the credentials in force now. It is used to make the proof and is not
    // itself put into the message, while newHash is sent as it is.
    uint8_t oldHash[GM_CREDENTIAL_DIGEST_BYTES];
    uint8_t newHash[GM_CREDENTIAL_DIGEST_BYTES];
    ~GcCredentialChange() {
        MemZero(oldHash, sizeof oldHash);
        MemZero(newHash, sizeof newHash);
    }
    // Fills proof and returns the salt it was made with.
    uint32_t Prove(uint8_t* proof) const {
        // The proof also depends on GcAuthServerValue, so it has to be made in Send, after the
        // login connection came up, and not in a constructor.
        uint32_t salt = 0;
        GmRandomBytes(sizeof salt, &salt);
        GmCredentialChallenge(salt, GcAuthServerValue(), oldHash, proof);
        return salt;
    }
};

class GcTransChangeEmail : public GcTrans<GcEventChangeEmail, GC_EVENT_CHANGE_EMAIL> {
public:
    // The address is an input of the hash, so the same password gives a different hash under the
    // new address. That is why an e-mail change needs the password and sends a new hash.
    GcTransChangeEmail(const char16_t* newEmail, const char16_t* password)
        : GcTrans(GC_TRANS_CHANGE_EMAIL) {
        CopyLower(m_event.email, S().email, GC_EMAIL_CHARS);
        CopyLower(m_event.newEmail, newEmail, GC_EMAIL_CHARS);
        GmCredentialHash(m_event.email, password ? password : u"", m_hashes.oldHash);
        GmCredentialHash(m_event.newEmail, password ? password : u"", m_hashes.newHash);
        // Decided when the request is queued: with account status 2 or 3 this is 0 and a
        // successful change replaces the stored address. With any other status the stored address
        // is kept.
        m_keepStored = !(S().accountStatus == 2 || S().accountStatus == 3);
    }
    void Send() override {
        uint8_t proof[GM_CREDENTIAL_DIGEST_BYTES];
        const uint32_t salt = m_hashes.Prove(proof);
        // Both addresses were lower-cased, so a change of case alone counts as the same address
        // and is sent as an empty string.
        const bool same = !StrCmp(m_event.email, m_event.newEmail, GC_EMAIL_CHARS);
        Words({LS_C_CHANGE_EMAIL, m_id, salt, uintptr_t(proof), uintptr_t(m_hashes.newHash),
               uintptr_t(same ? u"" : m_event.newEmail)});
        MemZero(proof, sizeof proof);
    }
    void Apply() override {
        if (!m_keepStored)
            Copy(S().email, m_event.newEmail, GC_EMAIL_CHARS);
    }

    GcCredentialChange m_hashes;
    int m_keepStored;
};

// The creation sends the new account's credential hash, never the
// password; the hash is zeroed when the transaction goes.
class GcTransAccountCreate : public GcTrans<GcEventError, GC_EVENT_ACCOUNT_CREATE> {
public:
    GcTransAccountCreate(const char16_t* email, const char16_t* password)
        : GcTrans(GC_TRANS_ACCOUNT_CREATE) {
        // The address must be lower-cased before the next line, which hashes it.
        CopyLower(m_email, email, GC_EMAIL_CHARS);
        GmCredentialHash(m_email, password ? password : u"", m_hash);
    }
    ~GcTransAccountCreate() override { MemZero(m_hash, sizeof m_hash); }
    void Send() override {
        Words({LS_C_ACCOUNT_CREATE, m_id, 0, uintptr_t(m_hash), uintptr_t(m_email), uintptr_t(u""),
               uintptr_t(u"")});
    }

    char16_t m_email[GC_EMAIL_CHARS] = {};
    uint8_t m_hash[GM_CREDENTIAL_DIGEST_BYTES] = {};
};

class GcTransChangePassword : public GcTrans<GcEventEmail, GC_EVENT_CHANGE_PASSWORD> {
public:
    // Both hashes use the address stored when the request is queued, so the old one matches only
    // if that is the address the account is known by.
    GcTransChangePassword(const char16_t* oldPassword, const char16_t* newPassword)
        : GcTrans(GC_TRANS_CHANGE_PASSWORD) {
        CopyLower(m_event.email, S().email, GC_EMAIL_CHARS);
        GmCredentialHash(m_event.email, oldPassword ? oldPassword : u"", m_hashes.oldHash);
        GmCredentialHash(m_event.email, newPassword ? newPassword : u"", m_hashes.newHash);
    }
    void Send() override {
        uint8_t proof[GM_CREDENTIAL_DIGEST_BYTES];
        const uint32_t salt = m_hashes.Prove(proof);
        Words({LS_C_CHANGE_PASSWORD, m_id, salt, uintptr_t(proof), uintptr_t(m_hashes.newHash)});
        MemZero(proof, sizeof proof);
    }

    GcCredentialChange m_hashes;
};

// The kinds whose send is one fixed message and whose completion only
// posts its event.
class GcTransSimple : public GcTrans<GcEventError, 0> {
public:
    // The event code is a member here, because one class serves several requests. The 0 given to
    // the template is not used, since Complete is overridden to post m_code.
    GcTransSimple(uint32_t type, uint32_t code, uint32_t message)
        : GcTrans(type), m_code(code), m_message(message) {}
    void Send() override { Words({m_message, m_id}); }
    void Complete() override {
        m_event.error = m_error;
        GcPostEvent(m_code, &m_event, sizeof m_event);
    }
    uint32_t m_code;
    uint32_t m_message;
};

class GcTransPasswordReset : public GcTrans<GcEventEmail, GC_EVENT_PASSWORD_RESET> {
public:
    explicit GcTransPasswordReset(const char16_t* email) : GcTrans(GC_TRANS_PASSWORD_RESET) {
        CopyLower(m_event.email, email, GC_EMAIL_CHARS);
    }
    void Send() override { Words({LS_C_PASSWORD_RESET, m_id, uintptr_t(m_event.email)}); }
};

class GcTransAccountPrefs : public GcTrans<GcEventError, GC_EVENT_ACCOUNT_PREFS> {
public:
    // Copies without checking the size; GcUploadAccountPrefs asserts that it fits m_data before
    // making the transaction. With 0 bytes the data pointer may be null and is not touched.
    GcTransAccountPrefs(unsigned bytes, const void* data) : GcTrans(GC_TRANS_ACCOUNT_PREFS) {
        m_bytes = bytes;
        if (bytes)
            std::memcpy(m_data, data, bytes);
    }
    // The size first, then chunks of at most 512 bytes; an empty blob still
    // sends one (empty) chunk.
    void Send() override {
        Words({LS_C_PREFS_SIZE, m_id, m_bytes});
        unsigned at = 0;
        do {
            // A blob of 1200 bytes goes out as 512, 512 and 176, and one of 1024 as two full
            // chunks with no empty one after them. With 0 bytes the first pass sends n = 0 and the
            // loop ends.
            const unsigned n = std::min(m_bytes - at, LS_PREFS_CHUNK_BYTES);
            Words({LS_C_PREFS_CHUNK, m_id, n, uintptr_t(m_data + at)});
            at += n;
        } while (at < m_bytes);
    }
    void Complete() override {
        // Recorded on failure too: a nonzero value makes GcUploadAccountPrefs send an identical
        // blob again instead of treating it as already stored.
        S().prefsError = m_error;
        m_event.error = m_error;
        Post();
    }
    unsigned m_bytes;
    uint8_t m_data[GC_ACCOUNT_PREFS_BYTES];
};

class GcTransSetAccountInfo : public GcTrans<GcEventError, GC_EVENT_SET_ACCOUNT_INFO> {
public:
    // A null array gives seven empty texts, and a null entry gives one empty text.
    explicit GcTransSetAccountInfo(const char16_t* const texts[GC_ACCOUNT_TEXTS])
        : GcTrans(GC_TRANS_SET_ACCOUNT_INFO) {
        for (unsigned i = 0; i < GC_ACCOUNT_TEXTS; ++i)
            Copy(m_texts[i], texts ? texts[i] : nullptr, GC_ACCOUNT_TEXT_CHARS[i]);
    }
    void Send() override {
        // Lists the texts by index, so a change of GC_ACCOUNT_TEXTS has to be followed here by
        // hand.
        Words({LS_C_SET_ACCOUNT_INFO, m_id, uintptr_t(m_texts[0]), uintptr_t(m_texts[1]),
               uintptr_t(m_texts[2]), uintptr_t(m_texts[3]), uintptr_t(m_texts[4]),
               uintptr_t(m_texts[5]), uintptr_t(m_texts[6])});
    }
    // Each slot holds 32 characters, so no entry of GC_ACCOUNT_TEXT_CHARS may exceed that.
    char16_t m_texts[GC_ACCOUNT_TEXTS][32] = {};
};

class GcTransGetAccountInfo : public GcTrans<GcEventAccountInfo, GC_EVENT_GET_ACCOUNT_INFO> {
public:
    GcTransGetAccountInfo() : GcTrans(GC_TRANS_GET_ACCOUNT_INFO) {}
    void Send() override { Words({LS_C_GET_ACCOUNT_INFO, m_id}); }
};

class GcTransCharDelete : public GcTrans<GcEventCharName, GC_EVENT_CHAR_DELETE> {
public:
    explicit GcTransCharDelete(const char16_t* name) : GcTrans(GC_TRANS_CHAR_DELETE) {
        Copy(m_event.name, name, GC_NAME_CHARS);
    }
    void Send() override {
        Words({LS_C_CHAR_DELETE, m_id, uintptr_t(m_event.name)});
        // The current character is dropped as soon as its deletion is sent, not when it is
        // confirmed. It stays cleared if the server refuses, and the flag makes Step announce the
        // login state either way.
        if (!StrCmp(m_event.name, S().characterName, GC_NAME_CHARS)) {
            ClearCurrentCharacter();
            m_type |= GC_TRANS_NOTIFY_LOGIN;
        }
    }
    void Complete() override {
        m_event.error = m_error;
        Post();
        if (!m_error) {
            // Asking FindSummary to add means that a character without a summary still gets an
            // entry marked as deleted. If the list is full there is nothing to mark.
            if (GcCharSummary* s = FindSummary(m_event.name, true))
                s->status = SUMMARY_DELETED;
        }
    }
};

class GcTransCharChoose : public GcTrans<GcEventCharChoose, GC_EVENT_CHAR_CHOOSE> {
public:
    explicit GcTransCharChoose(const char16_t* name) : GcTrans(GC_TRANS_CHAR_CHOOSE) {
        Copy(m_event.name, name, GC_NAME_CHARS);
    }
    void Send() override {
        Words({LS_C_CHAR_CHOOSE, m_id, uintptr_t(m_event.name)});
        // The message was built from the transaction's own copy of the name, so the shared one can
        // be cleared now. Until the reply arrives there is no current character.
        ClearCurrentCharacter();
        m_type |= GC_TRANS_NOTIFY_LOGIN;
    }
    void Apply() override {
        // The id was put into the event by GcTransactionTakeAccountReply, which leaves the request
        // waiting for the reply that finishes it.
        std::memcpy(S().characterId, m_event.characterId, GC_GUID_BYTES);
    }
    void TakeData(const SocketAddr* address, uint32_t value) override {
        m_event.address = *address;
        m_event.value = value;
    }
};

class GcTransCharSummary : public GcTrans<GcEventCharSummary, GC_EVENT_CHAR_SUMMARY> {
public:
    // The size is not checked here; GcUploadCharSummary asserts that it fits the event's data
    // array.
    GcTransCharSummary(const char16_t* name, const uint8_t* id, unsigned bytes, const void* data)
        : GcTrans(GC_TRANS_CHAR_SUMMARY) {
        Copy(m_event.name, name, GC_NAME_CHARS);
        m_event.dataBytes = bytes;
        if (bytes)
            std::memcpy(m_event.data, data, bytes);
        std::memcpy(m_characterId, id, GC_GUID_BYTES);
    }
    void Send() override {
        Words({LS_C_CHAR_SUMMARY, m_id, uintptr_t(m_event.name), m_event.dataBytes,
               uintptr_t(m_event.data)});
    }
    void Complete() override {
        m_event.error = m_error;
        Post();
        if (m_error)
            return;
        // The local list follows only after the server accepted the upload. Status 0 also lifts an
        // earlier deletion mark from an entry of the same name.
        if (GcCharSummary* s = FindSummary(m_event.name, true)) {
            s->status = 0;
            std::memcpy(s->characterId, m_characterId, GC_GUID_BYTES);
            s->dataBytes = m_event.dataBytes;
            // Copies the whole array and not just dataBytes. The event started zeroed, so the tail
            // is zero and nothing of a longer earlier summary remains.
            std::memcpy(s->data, m_event.data, sizeof s->data);
        }
    }
    uint8_t m_characterId[GC_GUID_BYTES];
};

class GcTransCharRename : public GcTrans<GcEventCharRename, GC_EVENT_CHAR_RENAME> {
public:
    GcTransCharRename(const char16_t* oldName, const char16_t* newName)
        : GcTrans(GC_TRANS_CHAR_RENAME) {
        Copy(m_event.oldName, oldName, GC_NAME_CHARS);
        Copy(m_event.newName, newName, GC_NAME_CHARS);
    }
    void Send() override {
        Words({LS_C_CHAR_RENAME, m_id, uintptr_t(m_event.oldName), uintptr_t(m_event.newName)});
    }
    void Apply() override {
        // Renames the entry in place, so its id and data stay with it. With no entry under the old
        // name, one is added and renamed at once.
        if (GcCharSummary* s = FindSummary(m_event.oldName, true)) {
            Copy(s->name, m_event.newName, GC_NAME_CHARS);
            s->serverValue = 0;
        }
    }
};

class GcTransFriendSet : public GcTrans<GcEventFriendSet, GC_EVENT_FRIEND_SET> {
public:
    GcTransFriendSet(const uint8_t* id, const char16_t* characterName, const char16_t* friendName,
                     uint32_t category, bool byName)
        : GcTrans(GC_TRANS_FRIEND_SET), m_byName(byName) {
        m_event.category = category;
        // The by-name form passes no id, and the zeroed event then carries a zero id.
        if (id)
            std::memcpy(m_event.friendId, id, GC_GUID_BYTES);
        Copy(m_event.characterName, characterName, GC_NAME_CHARS);
        Copy(m_event.friendName, friendName, GC_NAME_CHARS);
    }
    void Send() override {
        // The two messages differ in content: by name sends both names, by id sends the id alone.
        // In the second case the friend's name serves just to fill the event.
        if (m_byName)
            Words({LS_C_FRIEND_BY_NAME, m_id, m_event.category, uintptr_t(m_event.characterName),
                   uintptr_t(m_event.friendName)});
        else
            Words({LS_C_FRIEND_BY_ID, m_id, m_event.category, uintptr_t(m_event.friendId)});
    }
    // A name from the server replaces the requested one in the event. An empty answer is ignored,
    // so the event still shows the name the caller gave.
    void TakeString(const char16_t* text) override {
        if (text[0])
            Copy(m_event.friendName, text, GC_NAME_CHARS);
    }
    bool m_byName;
};

class GcTransFriendSetName : public GcTrans<GcEventFriendSetName, GC_EVENT_FRIEND_SET_NAME> {
public:
    GcTransFriendSetName(const uint8_t* id, const char16_t* name)
        : GcTrans(GC_TRANS_FRIEND_SET_NAME) {
        std::memcpy(m_event.friendId, id, GC_GUID_BYTES);
        Copy(m_event.name, name, GC_NAME_CHARS);
    }
    void Send() override {
        Words({LS_C_FRIEND_NAME, m_id, uintptr_t(m_event.friendId), uintptr_t(m_event.name)});
    }
    // Here an empty answer is taken over as well, unlike in GcTransFriendSet.
    void TakeString(const char16_t* text) override { Copy(m_event.name, text, GC_NAME_CHARS); }
};

class GcTransAccountCode : public GcTrans<GcEventError, GC_EVENT_ACCOUNT_CODE> {
public:
    explicit GcTransAccountCode(const char16_t* text) : GcTrans(GC_TRANS_ACCOUNT_CODE) {
        // 10 is the length of m_text, and the two must change together.
        Copy(m_text, text, 10);
    }
    // The answer is a secret: its copy goes once the message is built.
    void Send() override {
        Words({LS_C_ACCOUNT_CODE, m_id, uintptr_t(m_text)});
        Wipe();
    }
    // Covers the request that is cancelled or fails before its send.
    ~GcTransAccountCode() override { Wipe(); }
    void Wipe() {
        // Writing through a volatile pointer keeps the compiler from dropping the stores as dead,
        // which it could do with plain writes just before the object is destroyed.
        volatile char16_t* p = m_text;
        for (size_t i = 0; i < std::size(m_text); ++i)
            p[i] = 0;
    }
    char16_t m_text[10];
};

class GcTransDistrictCounts : public GcTrans<GcEventDistrictCounts, GC_EVENT_DISTRICT_COUNTS> {
public:
    GcTransDistrictCounts(uint32_t missionType, uint32_t mapId, uint32_t c)
        : GcTrans(GC_TRANS_DISTRICT_COUNTS) {
        m_event.missionType = missionType;
        m_event.mapId = mapId;
        m_event.c = c;
    }
    void Send() override {
        // The message wants c before the map id, which is not the order of the constructor's
        // arguments.
        Words({LS_C_DISTRICT_COUNTS, m_id, m_event.missionType, m_event.c, m_event.mapId});
    }
};

class GcTransRedirect : public GcTrans<GcEventRedirect, GC_EVENT_MISSION_REDIRECT> {
public:
    GcTransRedirect() : GcTrans(GC_TRANS_MISSION_REDIRECT) {}
    void Send() override {
        // The key form needs the top bit clear and the low five bits equal to 2. So 0x22 sends the
        // key, because 0x22 & 0x1F is 2, while 0x80000002 has the top bit set and 11 has low bits
        // 11, and both send the value.
        if (int32_t(m_event.type) >= 0 && (m_event.type & 0x1F) == 2)
            Words({LS_C_REDIRECT_KEY, m_id, m_event.type, m_event.b, m_event.c,
                   uint32_t(m_event.region), uintptr_t(m_event.key)});
        else
            Words({LS_C_REDIRECT_VALUE, m_id, m_event.type, m_event.b, m_event.c,
                   uint32_t(m_event.region), m_event.value});
    }
    void Complete() override {
        m_event.error = m_error;
        // The region moves only when the redirect succeeded, and before the event is posted.
        if (!m_error)
            S().region = m_event.region;
        Post();
        // Step reads m_type after Complete returns, so the login-state event follows the redirect
        // event. It goes out on failure too, since GcMissionRedirect changed the current character
        // when it queued the request.
        m_type |= GC_TRANS_NOTIFY_LOGIN;
    }
};

// The game connection's transaction: its connect step opens the
// connection, its send does nothing, and the connection's readiness or a
// server's result completes it.
class GcTransGameConnect : public GcTrans<GcEventGameConnect, GC_EVENT_GAME_CONNECT> {
public:
    GcTransGameConnect() : GcTrans(GC_TRANS_GAME_CONNECT, GC_PROTOCOL_GAME) {}
    int Connect() override {
        if (GcGameIsConnecting())
            return 0;  // the last connection is not gone yet
        // The ping history belongs to one connection, so a new one starts empty.
        MemZero(S().pings, sizeof S().pings);
        // Eight 32-bit words and two GUIDs in a fixed order. The assertion below demands that they
        // fill the record exactly, so a new field needs a matching change of GC_GAME_RECORD_BYTES.
        uint8_t record[GC_GAME_RECORD_BYTES];
        CByteWriter w(record, sizeof record);
        w.U32(GC_GAME_RECORD_MAGIC);
        w.U32(ProgramGetBuild());
        w.U32(ProgramGetId());
        w.U32(m_event.a);
        w.U32(m_event.b);
        w.U32(m_event.c);
        w.Write(S().accountId, GC_GUID_BYTES);
        w.Write(S().characterId, GC_GUID_BYTES);
        w.U32(m_event.d);
        w.U32(m_event.e);
        ASSERT(!w.Error() && w.Offset() == sizeof record);
        // The transaction's id goes along so that the game connection can name the request it
        // completes.
        GcGameBeginConnect(m_id, &m_event.address, sizeof record, record);
        return 1;
    }
    // Step still calls this once the connection reads as up and then waits, so the transaction can
    // be found by the reply fillers.
    void Send() override {}
};

// ---- the queue ---------------------------------------------------------------

// The login connection's state for the step: -1 still connecting, 0 up
// (with its key), or the error.
int ReadConnection(const GcTransaction* t, uint32_t* key) {
    switch (t->m_protocol) {
    case GC_PROTOCOL_AUTH:
        return GcAuthGetState(key);
    case GC_PROTOCOL_GAME:
        *key = 0;
        // The disconnect reason plays the part of the state, with 0 meaning no error. The key is 0
        // each time, so the key comparison in Step holds for a game transaction.
        return int(GcGameGetDisconnectReason());
    default:
        ErrAssert("No valid case for switch variable 'protocol'", __FILE__, __LINE__);
    }
}

// Steps t while it makes progress; true when it completed (and is gone).
bool Step(GcTransaction* t) {
    for (;;) {
        // Checked first on each pass, so an error set by a cancel, by a reply or further down in
        // this loop ends the transaction before any other step is taken.
        if (t->m_error || t->m_state == STATE_DONE) {
            t->Complete();
            // Complete may itself have raised the flag, so the type must be read after it and
            // before the delete.
            if (t->m_error == GC_ERROR_LOGIN_FAILED || (t->m_type & GC_TRANS_NOTIFY_LOGIN)) {
                const uint32_t loggedIn = uint32_t(GcIsLoggedIn());
                GcPostEvent(GC_EVENT_LOGIN_STATE, &loggedIn, sizeof loggedIn);
            }
            // The destructor takes t out of the queue, which makes the next request the head.
            delete t;
            return true;
        }
        // Kept for the assertion at the end of the loop: a pass that changed neither the state nor
        // the error would repeat forever.
        const uint32_t oldState = t->m_state;
        switch (t->m_state) {
        case STATE_NEW:
            if (!t->Connect())
                return false;
            t->m_state = STATE_CONNECTING;
            break;
        case STATE_CONNECTING: {
            uint32_t key = 0;
            const int value = ReadConnection(t, &key);
            // Still connecting is not an error; the transaction keeps its place and is looked at
            // again on the next run.
            if (value == -1)
                return false;
            if (value) {
                t->m_error = value;
            } else {
                // The key is taken before the send, so a reconnect at any later time shows up as a
                // different key.
                t->m_connKey = key;
                t->Send();
                t->m_state = STATE_WAITING;
            }
            break;
        }
        case STATE_WAITING: {
            uint32_t key = 0;
            const int value = ReadConnection(t, &key);
            // After the send, a connection that is connecting again is not the one that carried
            // the request, so -1 means a lost connection here and not a reason to wait.
            if (value == -1)
                t->m_error = GC_ERROR_CONNECTION_LOST;
            else if (value)
                t->m_error = value;
            else if (key == t->m_connKey)
                return false;
            else
                t->m_error = GC_ERROR_CONNECTION_LOST;
            break;
        }
        default:
            ErrAssert("No valid case for switch variable 'm_state'", __FILE__, __LINE__);
        }
        ASSERT_TEXT(t->m_error || t->m_state != oldState, "m_error || (m_state != oldState)");
    }
}

}  // namespace

// Drops the requests without completing them, so no events are posted. The destructor shortens the
// queue, which ends the loop, and taking the last one first leaves nothing to shift.
void lscli::DeleteAll() {
    while (s_queue.Count())
        delete s_queue[s_queue.Count() - 1];
}

GcClientState& GcState() {
    return S();
}

void GcPostEvent(uint32_t code, const void* payload, uint32_t bytes) {
    // Without an event context, as before GcInit or after GcShutdown, the event is dropped. It is
    // dropped as well when GcSrvChargeEvent refuses its size.
    if (S().context && GcSrvChargeEvent(bytes))
        EventPost(S().context, 0, code, payload, bytes);
}

void GcRunTransactions() {
    // A completion only posts events, so nothing re-enters; the guard keeps
    // it that way should a completion ever call back.
    if (s_running)
        return;
    s_running = true;
    // The head is read afresh each time, since a completed transaction has removed itself. A head
    // that has to wait stops the loop.
    while (s_queue.Count()) {
        if (!Step(s_queue[0]))
            break;
    }
    s_running = false;
}

// Marks requests and does not complete them; that happens when the queue next runs. A marked
// request behind a live head still waits for its turn.
void GcSetCancelFlag(uint32_t mask) {
    for (GcTransaction* t : s_queue) {
        // Matches a shared class bit or an equal kind. With 0x40000000 the low half is 0, so
        // requests are picked by that class bit; with a plain kind number the class test gives 0
        // and the kind decides.
        if ((t->m_type & mask & CLASS_MASK) || (t->m_type & KIND_MASK) == (mask & KIND_MASK))
            t->m_error = GC_ERROR_CANCELLED;
    }
    if (mask & CANCEL_CLOSES_GAME)
        GcGameClose();
}

void GcCancelTransactions(uint32_t kind) {
    if (kind == 1 && s_cliPortal.cancelLogin)
        s_cliPortal.cancelLogin();
    // Masked to the kind, so a caller cannot cancel by class or close the game connection through
    // this function.
    GcSetCancelFlag(kind & KIND_MASK);
    GcRunTransactions();
}

// The e-mail, access words and summaries are left alone; GcLogout clears the last two itself.
void GcResetLoginState() {
    ClearCurrentCharacter();
    S().stored.Clear();
    // Refuses uploads, and makes GcGetAccountPrefs assert, until a login reply brings the
    // account's preferences.
    S().prefsError = NET_PENDING;
    S().features.Clear();
}

void GcSortFeatures(CArray<GcFeatureEntry>* features) {
    // The sort has to be stable: GcGetAccountFeatureCount returns the first entry that matches, so
    // among duplicates the one the server sent first wins.
    std::stable_sort(features->Ptr(), features->Ptr() + features->Count(),
                     [](const GcFeatureEntry& a, const GcFeatureEntry& b) {
                         return a.feature < b.feature;
                     });
}

// ---- start and stop -----------------------------------------------------------

namespace {

// ---- the portal login's side ----------------------------------------------------

const char16_t* PortalCharacterName() {
    // One static buffer, overwritten by each call, so the returned pointer shows the name as of
    // the latest call.
    static char16_t name[GC_NAME_CHARS];
    GcGetCurrentCharacterName(name, GC_NAME_CHARS);
    return name;
}
void PortalQueueLogin(const uint8_t* userId, const uint8_t* token, const char16_t* characterName,
                      bool noCharacterNamed) {
    // Must come before GcQueueLogin, because the login transaction copies the name and the flag
    // when it is constructed.
    GcSetLoginCharacter(noCharacterNamed ? nullptr : characterName);
    GcQueueLogin(userId, token);
}
void PortalKeepLoginInputs(const char16_t* email, const char16_t*, const char16_t* extra) {
    GcSetLoginAccount(email, extra);  // the character is named when the login is queued
}
unsigned PortalLanguage() { return unsigned(GcGetLanguage()); }

// Filled by position, so the order must follow the fields of GcPortalClient.
const GcPortalClient s_portalClient = {GcSetCancelFlag,       GcRunTransactions, GcPostEvent,
                                       PortalQueueLogin,      PortalCharacterName,
                                       PortalKeepLoginInputs, PortalLanguage,    GcGetAccountEmail};
const GcPortalHooks s_builtInPortal = {GcPortalLoad, GcPortalUnload, GcPortalShutdown,
                                       GcPortalCancelLogin};

}  // namespace

int GcInit(unsigned port) {
    // The built-in portal library unless a test gave another.
    GcPortalSetClient(&s_portalClient);
    if (!s_portalGiven)
        s_cliPortal = s_builtInPortal;
    // From here on GcPostEvent can deliver, so the context is set before the portal library is
    // loaded.
    S().context = EventContextGetActive();
    S().queue = MsgQueueCreate(16);
    int needsElevation = 0;
    S().portalLoaded =
        s_cliPortal.load ? s_cliPortal.load(ParamGetString(PARAM_STRING_PORTAL), &needsElevation) : 0;
    // Gives up before any protocol handler is registered or the preferences callbacks are
    // replaced. A portal that merely fails to load is logged, and the start goes on.
    if (needsElevation)
        return 0;
    // The load's own error (the loader's, when the library would not
    // load), not the load's answer, which is 0 whenever this line is
    // written.
    if (!S().portalLoaded)
        LogMsg(1, "Portal initialize failed = %u", unsigned(win::GetLastError()));
    if (!ParamGetFlag(PARAM_FLAG_NOFQDN))
        ParamSetFlag(PARAM_FLAG_FQDN, 1);
    // Registration and dispatchers come before GcConnInit and the first connection, so network
    // events find their handlers in place.
    GcAuthRegister();
    GcGameRegister();
    GcSrvSetProtocolProc(GC_PROTOCOL_AUTH, GcAuthDispatch);
    GcSrvSetProtocolProc(GC_PROTOCOL_GAME, GcGameDispatch);
    GcSrvSetTransactionProc(GcRunTransactions);
    GcConnInit(port);
    GcSrvRegister();
    // Reads the current environment and replaces two callbacks, so the preferences' other settings
    // pass through unchanged.
    PrefEnv env = PrefGetEnv();
    s_prevUpload = env.uploadAccount;
    env.uploadAccount = PrefUpload;
    s_prevSendCharacter = env.sendCharacter;
    env.sendCharacter = CharCliSendPrefData;
    PrefSetEnv(&env);
    const SocketAddr preferred = GcLoadPreferredAddress();
    GcConnLoginEnsure(0, &preferred);
    return 1;
}

void GcShutdown() {
    // Goes first, so that closing the sockets finds no request left to fail or complete.
    DeleteAll();
    if (S().queue)
        MsgQueueFlush(S().queue);
    GcSrvShutdownSockets();
    GcConnShutdown();
    if (S().portalLoaded && s_cliPortal.shutdown)
        s_cliPortal.shutdown();
    GcSrvDestroyAll();
    // The dispatchers below are removed only after this wait, so a connection that is still
    // closing keeps its handlers.
    GcConnWaitIdle();
    GcSrvUnregister();
    GcSrvSetTransactionProc(nullptr);
    GcSrvSetProtocolProc(GC_PROTOCOL_AUTH, nullptr);
    GcSrvSetProtocolProc(GC_PROTOCOL_GAME, nullptr);
    GcAuthUnregister();
    GcGameUnregister();
    if (S().portalLoaded && s_cliPortal.unload)
        s_cliPortal.unload();
    S().portalLoaded = 0;
    if (s_prevUpload) {
        PrefEnv env = PrefGetEnv();
        env.uploadAccount = s_prevUpload;
        env.sendCharacter = s_prevSendCharacter;
        PrefSetEnv(&env);
        s_prevUpload = nullptr;
    }
    MsgQueueDestroy(S().queue);
    S().queue = nullptr;
    // Makes GcPostEvent drop whatever is posted from now on.
    S().context = nullptr;
}

void GcSetPortalHooks(const GcPortalHooks* hooks) {
    // Null clears the hooks and the given mark, so the next GcInit installs the built-in portal.
    // Hooks must be set before GcInit for their load to be used.
    s_cliPortal = hooks ? *hooks : GcPortalHooks{};
    s_portalGiven = hooks != nullptr;
}

// ---- login and logout -----------------------------------------------------------

void GcLogout() {
    // Sets all bits, which also closes the game connection. The queue is run right after, so the
    // cancelled requests complete and post their events before the login state is cleared.
    GcSetCancelFlag(0xFFFFFFFF);
    GcRunTransactions();
    GcAuthLogout(0);
    GcResetLoginState();
    const uint32_t loggedIn = uint32_t(GcIsLoggedIn());
    GcPostEvent(GC_EVENT_LOGIN_STATE, &loggedIn, sizeof loggedIn);
    S().summaries.Clear();
    // GcResetLoginState does not touch the access words, so they are cleared here.
    S().access[0] = S().access[1] = 0;
    S().adjusted[0] = S().adjusted[1] = 0;
}

// Needs both a current character name and a logged-in connection, so it reads 0 while a character
// choice is under way.
int GcIsLoggedIn() {
    return S().characterName[0] && GcAuthIsLoggedIn();
}

int GcCheckLoginConnection() {
    return GcAuthGetState(nullptr);
}

void GcSetPasswordLength(uint32_t characters) {
    S().passwordLength = characters;
}

uint32_t GcGetPasswordLength() {
    return S().passwordLength;
}

void GcSetLoginCharacter(const char16_t* characterName) {
    // Null sets the flag but leaves the stored name as it was.
    S().noCharacterNamed = characterName == nullptr;
    if (characterName)
        Copy(S().characterName, characterName, GC_NAME_CHARS);
}

void GcSetLoginAccount(const char16_t* email, const char16_t* extra) {
    Copy(S().email, email, GC_EMAIL_CHARS);
    Copy(S().extra, extra, GC_NAME_CHARS);
}

void GcSetGameAccountName(const char16_t* name) {
    Copy(S().gameAccount, name, GC_EMAIL_CHARS);
}

void GcGetGameAccountName(char16_t* buffer, unsigned chars) {
    ASSERT(buffer);
    Copy(buffer, S().gameAccount, chars);
}

void GcQueueLogin(const uint8_t portalUserId[GC_GUID_BYTES], const uint8_t token[GC_GUID_BYTES]) {
    ASSERT(portalUserId && token);
    new GcTransLogin(portalUserId, token);
    GcRunTransactions();
}

// Reports a login that failed before a transaction existed for it, using the same event and record
// as a real login so that listeners handle one form.
void GcPostLoginFailure(int32_t error, const uint16_t status[4], int withEmail) {
    GcLoginRecord record{};
    record.error = error;
    if (status)
        std::memcpy(record.portalStatus, status, sizeof record.portalStatus);
    if (withEmail)
        Copy(record.email, S().email, GC_EMAIL_CHARS);
    GcPostEvent(GC_EVENT_LOGIN, &record, sizeof record);
}

// ---- requests -----------------------------------------------------------------

void GcAccountLogin(const char16_t* email, const char16_t* password) {
    // Queues an account creation and not a login, despite the function's name. As in the requests
    // below, the constructor queues the object and Step may already have deleted it when
    // GcRunTransactions returns.
    new GcTransAccountCreate(email, password);
    GcRunTransactions();
}

void GcChangeEmail(const char16_t* newEmail, const char16_t* password) {
    new GcTransChangeEmail(newEmail, password);
    GcRunTransactions();
}

void GcChangePassword(const char16_t* oldPassword, const char16_t* newPassword) {
    new GcTransChangePassword(oldPassword, newPassword);
    GcRunTransactions();
}

void GcRequestValidationResend() {
    new GcTransSimple(GC_TRANS_VALIDATION_RESEND, GC_EVENT_VALIDATION_RESEND,
                      LS_C_VALIDATION_RESEND);
    GcRunTransactions();
}

void GcRequestPasswordReset(const char16_t* email) {
    new GcTransPasswordReset(email);
    GcRunTransactions();
}

int GcUploadAccountPrefs(unsigned bytes, const void* data) {
    GcClientState& s = S();
    // Until a login reply has brought the account's preferences, an upload is refused with 0.
    if (s.prefsError == NET_PENDING)
        return 0;
    ASSERT(data || !bytes);
    // Skips the upload when the last exchange succeeded and the blob equals the one kept here; the
    // caller still gets 1.
    if (s.prefsError == 0 && bytes == s.prefsBytes && !std::memcmp(data, s.prefs, bytes))
        return 1;
    ASSERT_TEXT(bytes <= GC_ACCOUNT_PREFS_BYTES, "bytes <= sizeof(trans->m_authData)");
    new GcTransAccountPrefs(bytes, data);
    // The local copy is updated when the upload is queued, before the server answers. If the
    // upload fails, prefsError becomes nonzero and the comparison above no longer holds back a
    // retry.
    if (bytes)
        std::memcpy(s.prefs, data, bytes);
    s.prefsBytes = bytes;
    GcRunTransactions();
    return 1;
}

void GcSetAccountInfo(const char16_t* const texts[GC_ACCOUNT_TEXTS]) {
    new GcTransSetAccountInfo(texts);
    GcRunTransactions();
}

void GcGetAccountInfo() {
    new GcTransGetAccountInfo();
    GcRunTransactions();
}

void GcDeleteCharacter(const char16_t* name) {
    new GcTransCharDelete(name);
    GcRunTransactions();
}

void GcChooseCharacter(const char16_t* name) {
    new GcTransCharChoose(name);
    GcRunTransactions();
}

void GcUploadCharSummary(const char16_t* name, const uint8_t id[GC_GUID_BYTES], unsigned bytes,
                         const void* data) {
    // The transaction's constructor copies this many bytes unchecked, so the limit has to be
    // enforced here.
    ASSERT_TEXT(bytes <= GC_SUMMARY_DATA_BYTES,
                "charSummaryBytes <= sizeof(trans->m_event.inCharacterData)");
    ASSERT(id && (data || !bytes));
    new GcTransCharSummary(name, id, bytes, data);
    GcRunTransactions();
}

void GcRenameCharacter(const char16_t* oldName, const char16_t* newName) {
    new GcTransCharRename(oldName, newName);
    GcRunTransactions();
}

void GcFriendSetByName(const char16_t* characterName, const char16_t* friendName,
                       uint32_t category) {
    new GcTransFriendSet(nullptr, characterName, friendName, category, true);
    GcRunTransactions();
}

void GcFriendSetById(const uint8_t id[GC_GUID_BYTES], const char16_t* name, uint32_t category) {
    ASSERT(id);
    // The name is not part of the by-id message; it just comes back in the completion event unless
    // the server supplies another.
    new GcTransFriendSet(id, nullptr, name, category, false);
    GcRunTransactions();
}

void GcFriendSetName(const uint8_t id[GC_GUID_BYTES], const char16_t* name) {
    ASSERT(id);
    new GcTransFriendSetName(id, name);
    GcRunTransactions();
}

void GcSubmitAccountCode(const char16_t* text) {
    new GcTransAccountCode(text);
    GcRunTransactions();
}

void GcRequestDistrictCounts(uint32_t missionType, uint32_t mapId, uint32_t c) {
    new GcTransDistrictCounts(missionType, mapId, c);
    GcRunTransactions();
}

void GcMissionRedirect(uint32_t type, uint32_t b, uint32_t c, int32_t region,
                       const char16_t* characterName, const uint8_t characterId[GC_GUID_BYTES],
                       const uint8_t key[GC_GUID_BYTES], uint32_t value) {
    // Cancels the requests carrying this class bit, so an earlier one does not answer after the
    // new redirect.
    GcSetCancelFlag(0x40000000);
    auto* t = new GcTransRedirect;
    // The object is already queued at this point, but the queue is not run before the end of the
    // function, so the fields can still be filled in.
    t->m_event.type = type;
    t->m_event.b = b;
    t->m_event.c = c;
    // A region of -3 means to stay in the current one; GcSetRegion ignores the same value.
    t->m_event.region = region == -3 ? S().region : region;
    t->m_event.value = value;
    if (characterId)
        std::memcpy(t->m_event.characterId, characterId, GC_GUID_BYTES);
    if (key)
        std::memcpy(t->m_event.key, key, GC_GUID_BYTES);
    Copy(S().characterName, characterName, GC_NAME_CHARS);
    // Taken from the event and not from the argument, so a null characterId leaves a zero id and
    // not the previous character's.
    std::memcpy(S().characterId, t->m_event.characterId, GC_GUID_BYTES);
    GcRunTransactions();
}

void GcGameConnect(uint32_t a, uint32_t b, const SocketAddr* address, uint32_t c, uint32_t d,
                   uint32_t e) {
    ASSERT(address);
    // 0x60000000 is 0x40000000 plus CANCEL_CLOSES_GAME, so this also closes the present game
    // connection. The new request then stays in STATE_NEW until GcGameIsConnecting reads 0.
    GcSetCancelFlag(0x60000000);
    auto* t = new GcTransGameConnect;
    t->m_event.a = a;
    t->m_event.b = b;
    t->m_event.address = *address;
    t->m_event.c = c;
    t->m_event.d = d;
    t->m_event.e = e;
    GcRunTransactions();
}

void GcMissionRedirectHome() {
    GcSetCancelFlag(0x40000000);
    auto* t = new GcTransRedirect;
    // The low five bits of 11 are not 2, so this goes out in the value form, with b, c and the
    // value left at 0. The region is the current one, not homeRegion.
    t->m_event.type = 11;
    t->m_event.region = S().region;
    GcRunTransactions();
}

// ---- direct messages -------------------------------------------------------------

void GcSendPlayerStatus(uint32_t status) {
    // The direct messages skip the queue: they carry no id, wait for no connection and get no
    // completion event.
    const uintptr_t words[] = {LS_C_PLAYER_STATUS, status};
    GcAuthSendArgs(words, 2);
}

void GcSendText(const char16_t* text) {
    // The copy turns a null text into an empty one and limits its length.
    char16_t copy[GC_STORED_TEXT_CHARS];
    Copy(copy, text, GC_STORED_TEXT_CHARS);
    const uintptr_t words[] = {LS_C_TEXT, uintptr_t(copy)};
    GcAuthSendArgs(words, 2);
}

void GcSendLoginChoice(uint8_t choice) {
    const uintptr_t words[] = {LS_C_LOGIN_CHOICE, choice};
    GcAuthSendArgs(words, 2);
}

void GcSetLanguage(int language) {
    // Accepts 0 to 10. An unknown or unchanged language is ignored and nothing is sent.
    if (language < 0 || language > 10 || language == S().language)
        return;
    S().language = language;
    const uintptr_t words[] = {LS_C_LANGUAGE, uint32_t(language)};
    GcAuthSendArgs(words, 2);
}

// ---- getters -------------------------------------------------------------------

uint32_t GcGetAccountType() {
    return S().accountType;
}

// The access flags span two 64-bit words; this gives the first and GcGetAccountAccessEx the
// second.
uint64_t GcGetAccountAccess(int adjusted) {
    return adjusted ? S().adjusted[0] : S().access[0];
}

uint64_t GcGetAccountAccessEx(int adjusted) {
    return adjusted ? S().adjusted[1] : S().access[1];
}

int32_t GcGetRegion() {
    return S().region;
}

void GcSetRegion(int32_t region) {
    if (region != -3)
        S().region = region;
}

int32_t GcGetHomeRegion() {
    return S().homeRegion;
}

void GcGetAccountEmail(char16_t* buffer, unsigned chars) {
    ASSERT(buffer);
    Copy(buffer, S().email, chars);
}

void GcGetMachineId(uint8_t guid[GC_GUID_BYTES]) {
    ASSERT(guid);
    GcGetMachineIdRecord(guid);
}

// An absent feature reads as 0, the same as one listed with a count of 0.
uint32_t GcGetAccountFeatureCount(uint16_t feature) {
    for (const GcFeatureEntry& e : S().features)
        if (e.feature == feature)
            return e.count;
    return 0;
}

uint32_t GcGetRenamesUsed() {
    return S().renamesUsed;
}

unsigned GcGetCharacterSummaryCount() {
    return S().summaries.Count();
}

// An index past the end zeroes the output, so a caller that ignores the result does not read stale
// data.
int GcGetCharacterSummaryAt(unsigned index, GcCharSummary* out) {
    ASSERT(out);
    if (index >= S().summaries.Count()) {
        *out = GcCharSummary{};
        return 0;
    }
    *out = S().summaries[index];
    return 1;
}

int GcGetCharacterSummary(const char16_t* name, GcCharSummary* out) {
    ASSERT(out);
    // A null name asks for the current character.
    const GcCharSummary* s = FindSummary(name ? name : S().characterName, false);
    *out = s ? *s : GcCharSummary{};
    return s != nullptr;
}

unsigned GcGetStoredMessageCount() {
    return S().stored.Count();
}

// When no message has this id the output is left untouched, so the result must be checked first.
int GcGetStoredMessage(const uint8_t id[GC_GUID_BYTES], GcStoredMessage* info) {
    ASSERT(info);
    for (const GcStoredMessage& m : S().stored) {
        if (!std::memcmp(m.id, id, GC_GUID_BYTES)) {
            *info = m;
            return 1;
        }
    }
    return 0;
}

unsigned GcGetAccountPrefs(uint8_t* data) {
    ASSERT(data);
    ASSERT_TEXT(S().prefsError != NET_PENDING, "s_authDataError != NET_PENDING");
    // No buffer size is passed, so the caller must provide room for GC_ACCOUNT_PREFS_BYTES, the
    // most that is kept.
    std::memcpy(data, S().prefs, S().prefsBytes);
    return S().prefsBytes;
}

int GcGetAccountPrefsStatus() {
    return S().prefsError;
}

int GcGetWelcomeStatus(int32_t* value) {
    ASSERT(value);
    // The connection's state comes first: while it is connecting or failed, that state is returned
    // and the value is -1. The welcome fields are read only when the connection is up.
    const int state = GcAuthGetState(nullptr);
    if (state) {
        *value = -1;
        return state;
    }
    *value = S().welcomeValue;
    return S().welcomeStatus;
}

int GcGetFilterFileStatus() {
    return S().filterStatus;
}

int GcGetLanguage() {
    return S().language;
}

void GcGetCurrentCharacterName(char16_t* buffer, unsigned chars) {
    ASSERT(buffer);
    Copy(buffer, S().characterName, chars);
}

void GcGetPingStats(uint32_t* latest, uint32_t* average) {
    ASSERT(latest && average);
    const uint32_t* pings = S().pings;
    uint64_t sum = 0;
    unsigned n = 0;
    // The first 0 marks the end of the history. With 30, 50, 40 and then 0, the latest is 30 and
    // the average 120 / 3 = 40; an empty history gives 0 for both.
    while (n < GC_PING_HISTORY && pings[n])
        sum += pings[n++];
    *latest = pings[0];
    *average = n ? uint32_t(sum / n) : 0;
}

void GcGetNetGraphValue(float* value) {
    ASSERT(value);
    *value = S().netGraphValue;
}

void GcSetNetGraphValue(float value) {
    S().netGraphValue = value;
}

void GcSetServerLoad(float load) {
    S().serverLoad = load;
}

float GcGetServerLoad() {
    return S().serverLoad;
}

void GcGetCharacterGuid(uint8_t guid[GC_GUID_BYTES]) {
    ASSERT_TEXT(guid, "guid");
    std::memcpy(guid, S().characterId, GC_GUID_BYTES);
}

void GcTakePing(uint32_t ms) {
    // A time over the limit is not recorded, but the ping event is still posted.
    if (ms <= GC_PING_MAX_MS) {
        uint32_t* pings = S().pings;
        // Shifts the history by one, so the oldest entry falls out and index 0 is the newest,
        // which is the order GcGetPingStats reads.
        std::memmove(pings + 1, pings, (GC_PING_HISTORY - 1) * sizeof *pings);
        pings[0] = ms;
    }
    GcPostEvent(GC_EVENT_PING, nullptr, 0);
}

void GcSetQueueFlushMs(uint32_t ms) {
    if (S().queue)
        MsgQueueFrame(S().queue, ms);
}

// ---- reply fillers ---------------------------------------------------------------

int GcTransactionIsWaiting(uint32_t id, uint32_t type) {
    return FindWaiting(id, type) != nullptr;
}

// Marks the request as answered and leaves its completion to the next run of the queue. Returns 1
// only when a waiting request was found and the error is 0, so a 0 does not tell the two other
// cases apart.
int GcTransactionComplete(uint32_t id, int32_t error) {
    GcTransaction* t = FindWaiting(id, 0);
    if (!t)
        return 0;
    t->m_state = STATE_DONE;
    t->m_error = error;
    return error == 0;
}

void GcTransactionTakeString(uint32_t id, const char16_t* text) {
    if (GcTransaction* t = FindWaiting(id, 0))
        t->TakeString(text);
}

void GcTransactionTakeData(uint32_t id, uint32_t value, const SocketAddr* address,
                           int32_t error) {
    if (GcTransaction* t = FindWaiting(id, 0)) {
        t->TakeData(address, value);
        // Ends the request even if its kind ignores the data.
        t->m_state = STATE_DONE;
        t->m_error = error;
    }
}

void GcTransactionTakeAccountInfo(uint32_t id, const char16_t* const texts[GC_ACCOUNT_TEXTS]) {
    // The cast is valid because FindWaiting checked the kind; null passes through it unchanged.
    auto* t = static_cast<GcTransGetAccountInfo*>(FindWaiting(id, GC_TRANS_GET_ACCOUNT_INFO));
    if (!t)
        return;
    for (unsigned i = 0; i < GC_ACCOUNT_TEXTS; ++i)
        Copy(t->m_event.texts[i], texts[i], GC_ACCOUNT_TEXT_CHARS[i]);
    t->m_state = STATE_DONE;
}

void GcTransactionTakeSummary(uint32_t id, const uint8_t characterId[GC_GUID_BYTES],
                              uint32_t value, const char16_t* name, unsigned bytes,
                              const uint8_t* data) {
    // The id is only a check that a login is waiting. The summary goes straight to the shared
    // list, where it stays even if the login fails afterwards.
    if (!FindWaiting(id, GC_TRANS_LOGIN))
        return;
    GcCharSummary* s = FindSummary(name, true);
    if (!s)
        return;
    s->status = 0;
    s->dataBytes = std::min(bytes, GC_SUMMARY_DATA_BYTES);
    std::memcpy(s->characterId, characterId, GC_GUID_BYTES);
    // Cleared before the copy, so a shorter summary leaves no bytes of the one it replaces.
    std::memset(s->data, 0, sizeof s->data);
    std::memcpy(s->data, data, s->dataBytes);
    s->serverValue = value;
}

void GcTransactionTakeRedirect(uint32_t id, uint32_t type, uint32_t b, const SocketAddr* address,
                               uint32_t value) {
    // The kind is checked but not the state, so a redirect reply is taken even if the request is
    // not in STATE_WAITING.
    GcTransaction* q = FindQueued(id);
    if (!q || (q->m_type & KIND_MASK) != (GC_TRANS_MISSION_REDIRECT & KIND_MASK))
        return;
    auto* t = static_cast<GcTransRedirect*>(q);
    t->m_event.type = type;
    t->m_event.b = b;
    t->m_event.address = *address;
    t->m_event.replyValue = value;
    t->m_state = STATE_DONE;
}

void GcTransactionTakeStatus(uint32_t id, uint32_t value) {
    auto* t = static_cast<GcTransLogin*>(FindWaiting(id, GC_TRANS_LOGIN));
    if (!t)
        return;
    t->m_event.accountStatus = value;
    // Kept in the shared state as well, because a later e-mail change decides by it whether to
    // replace the stored address. The event goes out at once, while the login is still waiting.
    S().accountStatus = value;
    GcPostEvent(GC_EVENT_ACCOUNT_STATUS, &value, sizeof value);
}

void GcTransactionTakeAccountPrefs(uint32_t id, unsigned bytes, const uint8_t* data) {
    if (!FindWaiting(id, GC_TRANS_LOGIN))
        return;
    S().prefsBytes = std::min(bytes, GC_ACCOUNT_PREFS_BYTES);
    std::memcpy(S().prefs, data, S().prefsBytes);
    // Ends the pending mark set by GcResetLoginState, which permits reading and uploading the
    // preferences even before the login completes.
    S().prefsError = 0;
}

void GcTransactionTakeAccountReply(uint32_t id, const GcAccountReply& reply) {
    GcTransaction* q = FindWaiting(id, 0);
    if (!q)
        return;
    // Two kinds share this reply: a character choice takes just the character id, and a login
    // takes the whole record. Neither is finished here; the state stays STATE_WAITING until
    // another reply ends it.
    if ((q->m_type & KIND_MASK) == (GC_TRANS_CHAR_CHOOSE & KIND_MASK)) {
        auto* t = static_cast<GcTransCharChoose*>(q);
        std::memcpy(t->m_event.characterId, reply.characterId, GC_GUID_BYTES);
        return;
    }
    if ((q->m_type & KIND_MASK) != (GC_TRANS_LOGIN & KIND_MASK))
        return;
    auto* t = static_cast<GcTransLogin*>(q);
    GcLoginRecord& r = t->m_event;
    r.homeRegion = reply.region;
    r.replyValue = reply.value;
    r.accessA = reply.accessA;
    r.accessB = reply.accessB;
    std::memcpy(r.accountId, reply.accountId, GC_GUID_BYTES);
    std::memcpy(r.characterId, reply.characterId, GC_GUID_BYTES);
    r.accountType = reply.accountType;
    // The count is clamped first, because the next line uses it as the size of the copy into a
    // fixed array.
    t->m_featureCount = std::min(reply.featureCount, LS_FEATURES_MAX);
    std::memcpy(t->m_features, reply.features, t->m_featureCount * sizeof(GcFeatureEntry));
    r.byteValue = reply.byteValue;
    r.renamesUsed = reply.renamesUsed;
}

void GcTransactionTakeDistrictCounts(uint32_t id, unsigned items, const uint8_t (*pairs)[2]) {
    GcTransaction* q = FindQueued(id);
    if (!q || (q->m_type & KIND_MASK) != (GC_TRANS_DISTRICT_COUNTS & KIND_MASK))
        return;
    auto* t = static_cast<GcTransDistrictCounts*>(q);
    for (unsigned i = 0; i < items; ++i) {
        // Each pair is a district index and its count. An index outside the table is not stored
        // but still adds to the total: counts of 5 and 7 for known districts and 2 for an unknown
        // one give a total of 14.
        if (pairs[i][0] < GC_DISTRICTS)
            t->m_event.counts[pairs[i][0]] = pairs[i][1];
        t->m_event.total += pairs[i][1];
    }
    t->m_state = STATE_DONE;
}

void GcTransactionTakeValues(uint32_t id, uint32_t value1, uint32_t value2, int32_t error) {
    GcTransaction* q = FindWaiting(id, 0);
    if (!q)
        return;
    // The values are kept for a login alone, but the request is finished whatever its kind.
    if ((q->m_type & KIND_MASK) == (GC_TRANS_LOGIN & KIND_MASK)) {
        auto* t = static_cast<GcTransLogin*>(q);
        t->m_event.values27[0] = value1;
        t->m_event.values27[1] = value2;
    }
    q->m_state = STATE_DONE;
    q->m_error = error;
}

void GcTransactionTakeExtra(uint32_t id, const uint8_t bytes[12]) {
    auto* t = static_cast<GcTransLogin*>(FindWaiting(id, GC_TRANS_LOGIN));
    if (!t)
        return;
    std::memcpy(t->m_event.extraBytes, bytes, sizeof t->m_event.extraBytes);
    // Tells a listener that the bytes were received, since zero bytes alone could also mean that
    // none came.
    t->m_event.extraFlag = 1;
}

// Returns false and drops the new message when the list is full; the older ones are kept. The list
// is emptied by GcResetLoginState.
bool GcStoreMessage(const GcStoredMessage& message) {
    if (S().stored.Count() >= GC_STORED_MESSAGES_MAX) {
        LogMsg(2, "Stored messages full (%u), one dropped", S().stored.Count());
        return false;
    }
    S().stored.Add(message);
    return true;
}
