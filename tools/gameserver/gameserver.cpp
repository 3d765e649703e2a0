// The local game server (see gameserver.h for what it answers).
//
// The peer calls the record check and OnMessage on its own thread under its
// own lock; the server's state has a lock of its own, taken inside the
// peer's (the order is always peer, then this one) or alone from a test's
// or the ping thread. Nothing calls into the peer under this lock.
#include "tools/gameserver/gameserver.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/os/win32/exe/lock.h"
#include "base/os/win32/exe/time.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"

namespace {

// Ids count per direction, so the same number can appear twice: 11 is FRAME_TIME when the client
// sends it and REASON when the server does. Compare an incoming id only with the client's names.
enum : uint16_t {
    GOODBYE = 9,
    FRAME_TIME = 11,
    RESULT = 10,
    REASON = 11,
    FRAME_QUERY = 12,
    PING = 13,
    TEXT = 14,
    CHAT_LINE = 106,     // from the client
    CHAT_FORWARD = 265,  // to it
};
constexpr uint32_t CHAT_RING_SLOTS = 16;

MprField I(uint32_t bytes) { return {MPR_INT, bytes, 0}; }
MprField S(uint32_t n) { return {MPR_STRING, n, 0}; }

constexpr auto W = MprWord;
constexpr auto Tv = MprText;
constexpr auto Msg = MprMake;

// A message id the client's channel has no definition for.
const std::vector<uint8_t> GARBAGE = {0xFE, 0x7F, 1, 2, 3, 4};

using Clock = std::chrono::steady_clock;

}  // namespace

// Reads six words, two 16-byte ids and two more words: 24 + 32 + 8 = 64 bytes. The size is tested
// first, so a short or long record leaves out untouched; the offset test at the end fails if the
// reads and GS_RECORD_BYTES ever disagree.
bool GsReadRecord(const std::vector<uint8_t>& bytes, GsRecord* out) {
    if (bytes.size() != GS_RECORD_BYTES)
        return false;
    CByteReader r(bytes.data(), bytes.size());
    out->magic = r.U32();
    out->build = r.U32();
    out->programId = r.U32();
    out->a = r.U32();
    out->b = r.U32();
    out->c = r.U32();
    out->accountId.resize(16);
    r.Read(out->accountId.data(), 16);
    out->characterId.resize(16);
    r.Read(out->characterId.data(), 16);
    out->d = r.U32();
    out->e = r.U32();
    return !r.Error() && r.Offset() == GS_RECORD_BYTES;
}

// Ids and names are pushed in pairs, so index k means the same character in both lists; Refusal
// relies on that to find the player's name.
GsAccount GsAccountFromWorld(const WorldAccount& world) {
    GsAccount account;
    account.accountId = world.accountId;
    for (const WorldCharacter& c : world.characters) {
        account.characterIds.push_back(c.id);
        account.characterNames.push_back(c.name);
    }
    return account;
}

// Built once, on the first call, and kept until the program ends, which lets Start hand out its
// address. The flag given to GsModuleMessages picks the direction: false for messages from the
// client, true for those to it.
const MprChannel& GsChannel() {
    static const MprChannel s_channel = [] {
        const MprField u = I(4);
        MprChannel c;
        c.fromClient = {{GOODBYE, {}}, {FRAME_TIME, {u}}};
        c.toClient = {{RESULT, {u, u}},   {REASON, {u}}, {FRAME_QUERY, {}},
                      {PING, {u}},        {TEXT, {u, u, S(256), S(256)}}};
        for (const MprMessageDef& m : GsModuleMessages(false))
            c.fromClient.push_back(m);
        for (const MprMessageDef& m : GsModuleMessages(true))
            c.toClient.push_back(m);
        return c;
    }();
    return s_channel;
}

// The lock guards the state that the peer's callbacks and the public calls share. The ping
// thread's stop flag has a mutex of its own, so stopping it never waits for a section to play.
struct CGsServer::Impl {
    CCritSection lock;  // inside the peer's lock
    std::vector<GsAccount> accounts;
    std::vector<std::u16string> madeNames;  // of the characters made without a file
    std::string accountsFile;  // read again for each record when set
    uint32_t build = ProgramGetBuild();
    uint32_t programId = ProgramGetId();
    GsFault fault = GS_FAULT_NONE;
    uint32_t code = 0;
    bool holdGoodbye = false;
    std::vector<MprMessage> script;
    GsWorldScript world;
    // A list and not a map: a name added twice runs both routines, in the order they were added. A
    // routine must not add another while it runs, since Play is walking this list.
    std::vector<std::pair<std::string, CGsServer::MessageRoutine>> routines;
    CGsServer* owner = nullptr;
    // 877 stands for no redirect; OnRecord and SendOn both test for it.
    uint32_t redirectMission = 877;
    std::vector<uint8_t> redirectAddress;
    std::vector<GsRecord> records;
    const GsRecord* keyedRecord = nullptr;  // while [keyed] plays
    std::u16string playerName;              // the accepted connection's character's
    bool endSection = false;
    GsStats stats;
    bool asked = false;  // a frame-time query is out
    Clock::time_point askedAt;

    // The ping thread.
    unsigned pingMs = 0;
    std::thread pinger;
    std::mutex pingMutex;
    std::condition_variable pingWake;
    bool pingStop = false;

    // Message 426: on to the mission on the server of the redirect address.
    MprMessage Redirect(uint32_t mission) const {
        MprMessage m;
        m.id = 426;
        m.values = {MprBytes(redirectAddress), W(1), W(0xFD), W(mission), W(1), W(0)};
        return m;
    }

    // Why a record is refused, or null.
    const char* Refusal(const std::vector<uint8_t>& bytes, GsRecord* record) {
        // The cheap tests come first, so a stray connection or a wrong build is turned away before
        // the accounts file is read.
        if (!GsReadRecord(bytes, record))
            return "not a whole record";
        if (record->magic != GS_RECORD_MAGIC)
            return "not a game connection";
        if (record->build != build || record->programId != programId)
            return "another build or program";
        if (!accountsFile.empty()) {
            std::vector<WorldAccount> world;
            std::string error;
            if (WorldAccountsRead(accountsFile, &world, &error)) {
                // The file replaces the whole list, including accounts given through AddAccount.
                // It is cleared only after a good read, so a failed one leaves the earlier
                // accounts in use.
                accounts.clear();
                for (const WorldAccount& a : world)
                    accounts.push_back(GsAccountFromWorld(a));
            } else {
                LogMsg(2, "GameServer: %s; the accounts read before stay", error.c_str());
            }
        }
        for (const GsAccount& a : accounts) {
            if (a.accountId != record->accountId)
                continue;
            for (size_t k = 0; k < a.characterIds.size(); ++k) {
                if (a.characterIds[k] != record->characterId)
                    continue;
                // The name list can be shorter than the id list, as when AddCharacter adds only an
                // id; such a character plays with an empty name.
                playerName = k < a.characterNames.size() ? a.characterNames[k] : std::u16string();
                return nullptr;
            }
            return "a character the account does not have";
        }
        return "an unknown account";
    }

    // Decides on a connection from its first record. False refuses it; true keeps it, also when a
    // fault is being played, so faulted connections count as accepted.
    bool OnRecord(CMprSession* session, const std::vector<uint8_t>& bytes) {
        CLockGuard guard(lock);
        GsRecord record;
        const char* why = Refusal(bytes, &record);
        // Refused records are kept too. One of the wrong size is stored with its default fields,
        // as nothing was read into it.
        records.push_back(record);
        if (why) {
            ++stats.refused;
            stats.lastRefusal = why;
            LogMsg(2, "GameServer: a connection refused: %s", why);
            return false;
        }
        ++stats.accepted;
        // Each fault returns here, before the script, the world's section and the redirect, so the
        // client sees only the fault.
        switch (fault) {
        case GS_FAULT_CODE:
            session->SetKeyMode(MPR_KEY_CODE, code);
            return true;
        case GS_FAULT_SILENT:
            session->SetKeyMode(MPR_KEY_SILENT);
            return true;
        case GS_FAULT_DROP:
            session->Drop();
            return true;
        case GS_FAULT_GARBLE:
            session->SendRaw(GARBAGE.data(), GARBAGE.size());
            return true;
        case GS_FAULT_NONE:
            break;
        }
        // The fixed script goes out ahead of the [keyed] section. A world mission of 0 lets that
        // section play for whatever mission the record names.
        for (const MprMessage& m : script)
            session->Send(m);
        // A creation connection comes for the login server's creation map,
        // not the world's mission, and builds its character in [keyed].
        if (!world.mission || record.b == world.mission || record.a == GS_GAME_TYPE_CREATION) {
            // Points at this call's local record, so it must be cleared as soon as Play returns; a
            // routine may read it but not keep it.
            keyedRecord = &record;
            Play(session, world.keyed);
            keyedRecord = nullptr;
        }
        // A creation connection builds its character here: never sent on.
        if (redirectMission != 877 && record.a != GS_GAME_TYPE_CREATION) {
            // With a redirect to 900, a client that comes for 500 gets message 426 with 900 in it,
            // while one that already comes for 900 gets 403. Without the comparison, a client
            // arriving for the redirect mission would be sent on yet again.
            MprMessage m;
            if (record.b != redirectMission)
                m = Redirect(redirectMission);
            else
                m.id = 403;
            session->Send(m);
        }
        return true;
    }

    // A section's lines in order: messages with the file time of now, and
    // routines (called under this lock, like the peer's own calls).
    void Play(CMprSession* session, const std::vector<GsWorldLine>& lines,
              const MprMessage* trigger = nullptr) {
        // The time is taken once, so all messages of a section carry the same one.
        const uint64_t now = ExeTimeGetFileTime();
        // Clears a request left from outside a section, which would otherwise cut this one short
        // at its first line.
        endSection = false;
        for (const GsWorldLine& line : lines) {
            if (line.run.empty()) {
                session->Send(GsWorldMessage(line, now, playerName));
                continue;
            }
            // A name that matches no routine does nothing, and the section goes on. The end flag
            // is looked at only after every match for this line has run.
            for (auto& [name, routine] : routines)
                if (name == line.run)
                    routine(*owner, session, trigger);
            if (endSection) {
                endSection = false;
                return;
            }
        }
    }

    void OnMessage(CMprSession* session, const MprMessage& message) {
        // The ping reply is gathered here and sent once the lock is released.
        std::vector<MprMessage> out;
        {
            CLockGuard guard(lock);
            // The client's ready message: 152 with its preferences, or 143.
            if (message.id == 152 || message.id == 143)
                Play(session, world.ready);
            // This comes in addition to the ready section: if the world has an entry for 152, a
            // 152 plays both, ready first. Only here do routines get the message that set them
            // off.
            if (const auto on = world.on.find(message.id); on != world.on.end())
                Play(session, on->second, &message);
            if (message.id == GOODBYE) {
                ++stats.goodbyes;
                // With the hold set, the goodbye is counted but the connection stays open.
                if (!holdGoodbye)
                    session->Drop();
            } else if (message.id == FRAME_TIME) {
                ++stats.frameTimes;
                stats.lastFrameTime = message.values[0].word;
                // Only the first frame time after a query is timed; clearing the flag makes later
                // ones count in the statistics without giving a ping.
                if (asked) {
                    asked = false;
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        Clock::now() - askedAt);
                    // Loopback answers within the millisecond; a ping of 0
                    // would read as none.
                    out.push_back(Msg(PING, {W(ms.count() > 0 ? uint32_t(ms.count()) : 1u)}));
                }
            }
        }
        for (const MprMessage& m : out)
            session->Send(m);
    }
};

CGsServer::CGsServer() : m_impl(new Impl) {
    // Play hands this pointer to the routines, so it has to be set before a section can run.
    m_impl->owner = this;
    GsItemsRegister(*this);
    GsCreationRegister(*this);
    // The chat forward: the client keeps its last 16 lines (106) in a ring
    // by their number on the connection, and sends the one 265 names to the
    // login server; this one names the line just received.
    AddMessageRoutine("chat-forward", [](CGsServer&, CMprSession* session, const MprMessage*) {
        const uint32_t lines = session->ReceivedCount(CHAT_LINE);
        if (lines)
            session->Send(Msg(CHAT_FORWARD, {W((lines - 1) % CHAT_RING_SLOTS)}));
    });
}

CGsServer::~CGsServer() {
    // The ping thread and the peer's callbacks use m_impl through a plain pointer, so both must
    // have ended before it is deleted.
    Stop();
    delete m_impl;
}

void CGsServer::AddAccount(const GsAccount& account) {
    CLockGuard guard(m_impl->lock);
    m_impl->accounts.push_back(account);
}

namespace {

// Folds only A to Z, which is enough for names that pass GsIsName; other characters must match
// exactly.
bool GsSameName(const std::u16string& a, const std::u16string& b) {
    auto lower = [](char16_t ch) { return ch >= u'A' && ch <= u'Z' ? char16_t(ch + 32) : ch; };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The length test stands first so that front and back are never called on an empty name. Spaces
// inside a name are allowed, and the rest must be printable ASCII.
bool GsIsName(const std::u16string& name) {
    if (name.size() < 3 || name.size() > WORLD_NAME_MAX || name.front() == u' ' || name.back() == u' ')
        return false;
    for (char16_t ch : name)
        if (ch < 0x20 || ch > 0x7E)
            return false;
    return true;
}

// Carries the request into the file update's callback, which captures nothing, and the refusal
// code back out. The account id is borrowed from AddCharacter's caller and is not copied.
struct GsNewCharacter {
    const std::vector<uint8_t>* accountId;
    WorldCharacter character;
    uint32_t code = 0;
};

// Names are unique over all accounts, so every account is searched even after the owner is found,
// and a taken name is reported ahead of an unknown account. Returns 0 once the character is added.
uint32_t GsAddToWorld(std::vector<WorldAccount>* accounts, GsNewCharacter* c) {
    WorldAccount* owner = nullptr;
    for (WorldAccount& a : *accounts) {
        for (const WorldCharacter& ch : a.characters)
            if (GsSameName(ch.name, c->character.name))
                return GS_CREATE_NAME_TAKEN;
        if (a.accountId == *c->accountId)
            owner = &a;
    }
    if (!owner)
        return GS_CREATE_UNKNOWN_ACCOUNT;
    // Ids made by an earlier run of the server may be in the file: the next
    // free count.
    std::vector<uint8_t>& id = c->character.id;
    // Each new id is checked against the whole file again, until one pass finds no match.
    for (bool taken = true; taken;) {
        taken = false;
        for (const WorldAccount& a : *accounts)
            for (const WorldCharacter& ch : a.characters)
                taken = taken || ch.id == id;
        // Adds one to the count in bytes 12 to 15, lowest byte first, and carries on only while a
        // byte wraps to 0: FF 00 00 00 becomes 00 01 00 00.
        if (taken)
            for (int k = 12; k < 16 && ++id[size_t(k)] == 0; ++k) {
            }
    }
    owner->characters.push_back(c->character);
    return 0;
}

}  // namespace

// Without an accounts file the character lives only in memory; with one, the file is updated first
// and memory then follows it. Returns 0 or the reason for the refusal.
uint32_t CGsServer::AddCharacter(const std::vector<uint8_t>& accountId, const std::u16string& name,
                                 const std::vector<uint8_t>& summary, std::vector<uint8_t>* id) {
    CLockGuard guard(m_impl->lock);
    if (!GsIsName(name))
        return GS_CREATE_BAD_NAME;
    // An id of ours: 0xCE, then a count of the characters made.
    static uint32_t s_made = 0;
    std::vector<uint8_t> newId(16, 0xCE);
    const uint32_t made = ++s_made;
    // The lowest byte goes first: number 258 gives 02 01 00 00. A request refused further down
    // still uses up its number.
    for (int k = 0; k < 4; ++k)
        newId[12 + k] = uint8_t(made >> (8 * k));
    GsNewCharacter change{&accountId, WorldCharacter{name, newId, summary, false}};
    if (m_impl->accountsFile.empty()) {
        GsAccount* owner = nullptr;
        for (GsAccount& a : m_impl->accounts)
            if (a.accountId == accountId)
                owner = &a;
        for (const std::u16string& made : m_impl->madeNames)
            if (GsSameName(made, name))
                return GS_CREATE_NAME_TAKEN;
        if (!owner)
            return GS_CREATE_UNKNOWN_ACCOUNT;
        owner->characterIds.push_back(newId);
        m_impl->madeNames.push_back(name);
    } else {
        std::vector<WorldAccount> written;
        std::string why;
        const bool ok = WorldAccountsUpdate(
            m_impl->accountsFile,
            [](std::vector<WorldAccount>* world, void* context, std::string* error) {
                auto* c = static_cast<GsNewCharacter*>(context);
                c->code = GsAddToWorld(world, c);
                if (c->code)
                    *error = "the new character was refused";
                return c->code == 0;
            },
            &change, &written, &why);
        if (!ok) {
            LogMsg(2, "GameServer: no new character: %s", why.c_str());
            // A code of 0 means that the callback did not refuse, so the failure lay in the file
            // update itself.
            return change.code ? change.code : uint32_t(GS_CREATE_FILE);
        }
        // Takes over what was written, so the new character is known at once.
        m_impl->accounts.clear();
        for (const WorldAccount& a : written)
            m_impl->accounts.push_back(GsAccountFromWorld(a));
    }
    // Not newId: GsAddToWorld may have moved the id on to a free one.
    if (id)
        *id = change.character.id;
    return 0;
}

void CGsServer::SetAccountsFile(const std::string& path) {
    CLockGuard guard(m_impl->lock);
    m_impl->accountsFile = path;
}

void CGsServer::SetProgram(uint32_t build, uint32_t programId) {
    CLockGuard guard(m_impl->lock);
    m_impl->build = build;
    m_impl->programId = programId;
}

// Holds for every record accepted from now on, until it is set again. The code matters only for
// GS_FAULT_CODE.
void CGsServer::SetFault(GsFault fault, uint32_t code) {
    CLockGuard guard(m_impl->lock);
    m_impl->fault = fault;
    m_impl->code = code;
}

void CGsServer::SetHoldGoodbye(bool hold) {
    CLockGuard guard(m_impl->lock);
    m_impl->holdGoodbye = hold;
}

// Mission 877 turns the redirect off. The address is cut or filled with zeros to exactly 24 bytes.
void CGsServer::SetRedirect(uint32_t mission, const std::vector<uint8_t>& address24) {
    CLockGuard guard(m_impl->lock);
    m_impl->redirectMission = mission;
    m_impl->redirectAddress = address24;
    m_impl->redirectAddress.resize(24);
}

void CGsServer::SetScript(const std::vector<MprMessage>& messages) {
    CLockGuard guard(m_impl->lock);
    m_impl->script = messages;
}

void CGsServer::SetWorld(const GsWorldScript& world) {
    CLockGuard guard(m_impl->lock);
    m_impl->world = world;
}

// Wraps a routine that has no use for the triggering message, so that Play has one kind to call.
void CGsServer::AddRoutine(const std::string& name, Routine routine) {
    AddMessageRoutine(name, [routine = std::move(routine)](CGsServer& server, CMprSession* session,
                                                           const MprMessage*) {
        routine(server, session);
    });
}

void CGsServer::AddMessageRoutine(const std::string& name, MessageRoutine routine) {
    CLockGuard guard(m_impl->lock);
    m_impl->routines.emplace_back(name, std::move(routine));
}

// Uses the redirect's address but the caller's mission. False means that no redirect is set and
// nothing was sent.
bool CGsServer::SendOn(CMprSession* session, uint32_t mission) {
    CLockGuard guard(m_impl->lock);
    if (m_impl->redirectMission == 877)
        return false;
    session->Send(m_impl->Redirect(mission));
    return true;
}

// Takes no lock, being for routines, which already run under it. Null outside the [keyed] section.
const GsRecord* CGsServer::KeyedRecord() const {
    return m_impl->keyedRecord;
}

// Also for routines, under the lock their caller holds; Play stops after the current line.
void CGsServer::EndSection() {
    m_impl->endSection = true;
}

std::vector<std::string> CGsServer::RoutineNames() {
    CLockGuard guard(m_impl->lock);
    std::vector<std::string> names;
    for (const auto& r : m_impl->routines)
        names.push_back(r.first);
    return names;
}

// Call before Start, which starts no ping thread for 0. The running thread reads the value without
// a lock.
void CGsServer::SetPingInterval(unsigned ms) {
    m_impl->pingMs = ms;
}

bool CGsServer::Start(const std::string& address, uint16_t port) {
    MprConfig config;
    config.echo = false;
    config.channel = &GsChannel();
    config.preambleBytes = GS_RECORD_BYTES;
    Impl* impl = m_impl;
    // The preamble size above equals the record's, and what arrives is judged by OnRecord. Both
    // callbacks hold impl, so it must outlive the peer's run.
    config.onPreamble = [impl](CMprSession* session, const std::vector<uint8_t>& bytes) {
        return impl->OnRecord(session, bytes);
    };
    config.onMessage = [impl](CMprSession* session, const MprMessage& message) {
        impl->OnMessage(session, message);
    };
    // The peer comes first: if it fails, no ping thread is left behind to join.
    if (!m_peer.Start(config, address, port))
        return false;
    if (impl->pingMs) {
        impl->pingStop = false;
        impl->pinger = std::thread([this, impl] {
            std::unique_lock<std::mutex> wait(impl->pingMutex);
            // The wait gives false when the interval passes, which sends a query, and true once a
            // stop is asked for, which ends the loop. The flag is tested before sleeping, so a
            // stop set during a query is not missed.
            while (!impl->pingWake.wait_for(wait, std::chrono::milliseconds(impl->pingMs),
                                            [impl] { return impl->pingStop; })) {
                // Let go during the query, so that Stop can set its flag without waiting for the
                // send.
                wait.unlock();
                AskFrameTime();
                wait.lock();
            }
        });
    }
    return true;
}

void CGsServer::Stop() {
    // The ping thread sends through the peer, so it is joined before the peer stops. The test
    // skips this when no thread was started or it was joined earlier.
    if (m_impl->pinger.joinable()) {
        {
            std::lock_guard<std::mutex> guard(m_impl->pingMutex);
            // Set under the mutex, so that it cannot fall between the thread's test of the flag
            // and its sleep, where the wake would be lost.
            m_impl->pingStop = true;
        }
        m_impl->pingWake.notify_all();
        m_impl->pinger.join();
    }
    m_peer.Stop();
}

void CGsServer::SendResult(uint32_t transactionId, uint32_t error) {
    Send(Msg(RESULT, {W(transactionId), W(error)}));
}

void CGsServer::SendReason(uint32_t reason) {
    Send(Msg(REASON, {W(reason)}));
}

void CGsServer::SendText(uint32_t a, uint32_t b, const std::u16string& first,
                         const std::u16string& second) {
    Send(Msg(TEXT, {W(a), W(b), Tv(first), Tv(second)}));
}

void CGsServer::SendPing(uint32_t ms) {
    Send(Msg(PING, {W(ms)}));
}

void CGsServer::AskFrameTime() {
    {
        // The flag and time are set before the query leaves, so even the quickest answer finds
        // them. The lock is released before sending because the peer's lock must be taken first. A
        // second query before an answer restarts the clock.
        CLockGuard guard(m_impl->lock);
        m_impl->asked = true;
        m_impl->askedAt = Clock::now();
    }
    Send(Msg(FRAME_QUERY, {}));
}

std::vector<GsRecord> CGsServer::Records() {
    CLockGuard guard(m_impl->lock);
    // Copied under the lock, so the caller can read it while connections go on.
    return m_impl->records;
}

GsStats CGsServer::Stats() {
    CLockGuard guard(m_impl->lock);
    return m_impl->stats;
}
