/*
 * Takes the player from one game server to the next. A request goes to the login server, its
 * answer comes back as an event that names a game server, and the client then connects there; a
 * lost connection empties what that server sent. The stored request, the current connect, one
 * waiting redirect and the state bits of both steps live in the shared mission context, and frame
 * broadcasts tell the windows of progress. MissionCliStart has to run inside an active event
 * context, or the answers are not heard. While the server has asked for it, the connect data is
 * also written to a file, from which a reconnect can go straight to the game server.
 */
#include <cstring>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/crc.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/map/map.h"
#include "qv/account/accountcli.h"
#include "qv/char/charcli.h"
#include "qv/cinematic/cinematiccli.h"
#include "qv/comm/commcli.h"
#include "qv/const/constmission.h"
#include "qv/guild/guildcli.h"
#include "qv/item/itemcli.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionmsggen.h"
#include "qv/mission/missionctx.h"
#include "qv/net/cli/gcgame.h"
#include "qv/net/cli/lscli.h"
#include "qv/party/partycli.h"
#include "qv/trade/tradecli.h"

namespace {

// While this bit is set there is server state to clear, which is what OnGameLost and
// MissionCliStop test before the clean-up.
constexpr uint32_t PLAYER_FLAG_CONNECTED = MISSION_PLAYER_CONNECTED;
constexpr uint32_t GAME_TYPE_BY_KEY = 2;
constexpr uint32_t RESULT_RETRY_HOME = 20;
constexpr float REFRESH_SECONDS = 60.0f;
// First byte of the file. ReadReconnect refuses other values, so a new field layout needs a new
// number.
constexpr uint8_t RECONNECT_VERSION = 1;

// A request of kind REQUEST_NONE falls to the default branch of MissionCliRetryEnter, which sends
// nothing and returns the kind.
enum : uint32_t { REQUEST_NONE = 0, REQUEST_CHAR_SELECT = 1, REQUEST_BY_KEY = 2, REQUEST_MISSION = 3 };

using EnterRequest = MissionEnterRequest;
using ConnectRecord = MissionConnectRecord;

// Copies at most chars - 1 characters and then ends the text, so with chars 4 "abcdef" becomes
// "abc". A null source gives an empty text. chars must be at least 1, because the terminator is
// written in any case.
void CopyText(char16_t* dst, const char16_t* src, unsigned chars) {
    unsigned i = 0;
    for (; src && src[i] && i + 1 < chars; ++i)
        dst[i] = src[i];
    dst[i] = 0;
}

// 1 for the player-versus-player missions, whose connections the reconnect
// record keeps.
uint32_t TypeFlagOf(uint32_t mission) {
    // The id can come from a server, so it is checked before it picks a row of the constant data.
    if (mission >= MISSIONS)
        return 0;
    const uint32_t type = ConstMissionGetClientData(mission)->type;
    return type == 2 || type == 14 || type == 18 ? 1 : 0;
}

void Broadcast(uint32_t msgId, void* payload) {
    FrameBroadcastMsg(msgId, payload, nullptr);
}

void ReportResult(int32_t result, const SocketAddr& address, uint32_t extra) {
    // The message lives only until this function returns, so a receiver has to copy what it keeps.
    MissionTravelResult message{result, address, extra};
    Broadcast(UI_MSG_MISSION_TRAVEL_RESULT, &message);
}

// ---- the reconnect record ------------------------------------------------------

struct ReconnectRecord {
    // Same order as in the file, but read field by field, so padding in this struct has no bearing
    // on the file.
    uint32_t serverKey;
    uint32_t mission;
    uint32_t typeFlag;
    SocketAddr address;
    uint32_t token;
    uint32_t extra;
    // MissionCliHasReconnect compares this id; MissionCliReconnect does not look at it.
    uint8_t characterId[MISSION_ID_BYTES];
};

// Puts out 24 bytes. ReadAddress must take the same fields in the same order, and it also parses
// the address of message 426.
void WriteAddress(CByteWriter& w, const SocketAddr& address) {
    w.U16(address.family);
    w.U16(address.port);
    w.U32(address.address);
    w.Write(address.zero, sizeof address.zero);
}

SocketAddr ReadAddress(CByteReader& r) {
    SocketAddr address{};
    address.family = r.U16();
    address.port = r.U16();
    address.address = r.U32();
    r.Read(address.zero, sizeof address.zero);
    return address;
}

// A valid record of the file, or false (a missing, short, long, foreign,
// damaged or stale file reads as none).
bool ReadReconnect(ReconnectRecord* out) {
    *out = ReconnectRecord{};
    // *out is already cleared here and is filled only after the last check.
    // MissionCliGetReconnectAddress ignores the result and relies on that.
    if (!FileHasDefaultArchive() || !FileExists(nullptr, MISSION_RECONNECT_FILE, 0))
        return false;
    uint32_t error = 0;
    HFile file = FileOpenInArchive(nullptr, MISSION_RECONNECT_FILE, 0, FILE_OPEN_READ, &error);
    if (!file)
        return false;
    uint8_t bytes[MISSION_RECONNECT_BYTES];
    uint32_t size = 0;
    const void* data = FileLock(file, &size);
    // The size must match exactly; the copy below would read past a shorter file.
    const bool whole = data && size == MISSION_RECONNECT_BYTES;
    if (whole)
        std::memcpy(bytes, data, MISSION_RECONNECT_BYTES);
    // Unlock and close also run for a file of another size, so the return waits until after them.
    FileUnlock(file, data);
    HandleClose(file);
    if (!whole)
        return false;
    CByteReader r(bytes, sizeof bytes);
    const uint8_t version = r.U8();
    const uint32_t build = r.U32();
    ReconnectRecord record;
    record.serverKey = r.U32();
    record.mission = r.U32();
    record.typeFlag = r.U32();
    record.address = ReadAddress(r);
    record.token = r.U32();
    record.extra = r.U32();
    r.Read(record.characterId, MISSION_ID_BYTES);
    const uint32_t written = r.U32();
    const uint32_t crc = r.U32();
    // The checksum covers everything before its own four bytes, which is the first 69 of the 73.
    if (r.Error() || version != RECONNECT_VERSION || build != ProgramGetBuild() ||
        crc != CrcCompute(0, bytes, MISSION_RECONNECT_BYTES - 4))
        return false;
    const uint32_t now = TimeGetMinutes();
    // A stamp from the future is refused first, so the unsigned subtraction cannot wrap. With the
    // limit at ten minutes, an age of 10 still passes and 11 does not.
    if (written > now || now - written > MISSION_RECONNECT_MAX_MINUTES)
        return false;
    *out = record;
    return true;
}

void WriteReconnect() {
    // Connections that may not be resumed delete the file instead of leaving it, since it could
    // still describe an earlier connection.
    if (MissionCliCtx().connect.typeFlag == 0 || (MissionCliCtx().state & MISSION_STATE_BIT0)) {
        MissionCliDeleteReconnect();
        return;
    }
    if (!FileHasDefaultArchive())
        return;
    uint8_t bytes[MISSION_RECONNECT_BYTES];
    CByteWriter w(bytes, sizeof bytes);
    w.U8(RECONNECT_VERSION);
    w.U32(ProgramGetBuild());
    w.U32(MissionCliCtx().connect.serverKey);
    w.U32(MissionCliCtx().connect.mission);
    w.U32(MissionCliCtx().connect.typeFlag);
    WriteAddress(w, MissionCliCtx().connect.address);
    w.U32(MissionCliCtx().connect.token);
    w.U32(MissionCliCtx().connect.extra);
    w.Write(MissionCliCtx().characterId, MISSION_ID_BYTES);
    // The stamp is taken anew at every write, so each refresh restarts the time for which the
    // record holds.
    w.U32(TimeGetMinutes());
    // The argument is computed before U32 appends its result, so the checksum sees the finished
    // fields and not itself.
    w.U32(CrcCompute(0, bytes, MISSION_RECONNECT_BYTES - 4));
    // Trips when a field is added or resized without changing MISSION_RECONNECT_BYTES to match.
    ASSERT(!w.Error() && w.Offset() == sizeof bytes);
    uint32_t error = 0;
    HFile file = FileOpenInArchive(nullptr, MISSION_RECONNECT_FILE, 0, FILE_OPEN_WRITE, &error);
    if (!file) {
        LogMsg(2, "Mission: the reconnect record cannot be written (%u)", error);
        return;
    }
    FileWriteData(file, bytes, sizeof bytes);
    HandleClose(file);
}

// Writes the record and arms the timer for the next round. Once the refresh bit is clear nothing
// is armed and the chain ends.
void OnRefreshTimer(const EventHdr*, const void*) {
    if (MissionCliCtx().state & MISSION_STATE_REFRESH) {
        WriteReconnect();
        EventTimerAdd(REFRESH_SECONDS, OnRefreshTimer, 0);
    }
}

// The refresh bit stands for an armed timer, so a second call finds it clear and does nothing.
void StopRefresh() {
    if (MissionCliCtx().state & MISSION_STATE_REFRESH) {
        MissionCliCtx().state &= ~MISSION_STATE_REFRESH;
        EventTimerRemove(OnRefreshTimer, 0);
    }
}

// ---- requests and connects -------------------------------------------------------

void StartEnter(uint32_t gameType, uint32_t mission, uint32_t district, int32_t region, const uint8_t* key,
                int32_t language) {
    MissionCliCtx().state |= MISSION_STATE_ENTER_REQUESTED;
    // A cancel mark left by an earlier request would make MissionCliCancelTravel skip this one.
    MissionCliCtx().state &= ~MISSION_STATE_ENTER_CANCELLED;
    GcMissionRedirect(gameType, mission, district, region, MissionCliCtx().characterName, MissionCliCtx().characterId, key,
                      uint32_t(language));
}

// Connects to a game server (event 29, the redirects, the reconnect). The
// same-outpost flag tells the windows that the outpost shown is the one
// entered again, so the load screen can keep it.
void MissionCliConnect(const ConnectRecord& record, uint32_t loading) {
    MissionCliContext& c = MissionCliCtx();
    // The same-outpost flag needs four things at once: a loaded map, the same mission id, an
    // outpost as the present map, and type flag 1 in the new record.
    MissionTravelMsg travel{record.mission,
                            MapIsLoaded() && record.mission == c.missionId && c.map == MISSION_MAP_OUTPOST &&
                                    record.typeFlag == 1
                                ? 1u
                                : 0u,
                            loading};
    Broadcast(UI_MSG_MISSION_TRAVEL, &travel);
    c.state |= MISSION_STATE_CONNECTING;
    c.state &= ~MISSION_STATE_CONNECT_CANCELLED;
    // The record may belong to the caller's stack, so it is copied and the connect below takes its
    // address from the copy.
    c.connect = record;
    // Replaces whatever guild value the record carried, which is why callers may leave it 0.
    c.connect.guildValue = GuildCliGetConnectValue();
    if (EventContextGetActive())
        EventSetMapId(c.connect.mission);
    GcGameConnect(c.connect.serverKey, c.connect.mission, &c.connect.address, c.connect.token, c.connect.guildValue,
                  c.connect.extra);
}

// The reset of the mission record keeps the reconnect refresh running: a
// close that keeps the record needs it to tell.
void ResetMissionContext() {
    MissionCliContext& c = MissionCliCtx();
    const uint32_t refresh = c.state & MISSION_STATE_REFRESH;
    MissionCliContextReset(&c);
    c.state |= refresh;
}

// Leaving a game server returns every game-state client to its state
// outside any server, in this order: what one server sent (its players,
// characters, pools, items, guilds and parties) goes with it, or every
// server met, and every flood of records one sent, would stay for the life
// of the program. Clients whose records outlive a server keep them in their
// own resets (the character client's completed quests, the account's
// committed unlocks). The manifest downloads stop first, and the manifest
// cache is saved and read again at its next use.
void (*const LEAVE_CLEANUP[])() = {
    MissionCliManifestReset,
    ResetMissionContext,
    AccountCliReset,
    CinematicCliReset,
    CommCliReset,
    PartyCliReset,
    CharCliReset,
    ItemCliResetRecords,
    GuildCliReset,
    TradeCliReset,
};

void LeaveCleanup() {
    for (void (*reset)() : LEAVE_CLEANUP)
        reset();
}

void OnEnterDone(const GcEventRedirect& e) {
    // Cleared before the result is looked at, because the connect or the retry below sets state
    // bits of its own.
    MissionCliCtx().state &= ~(MISSION_STATE_ENTER_CANCELLED | MISSION_STATE_ENTER_REQUESTED);
    if (e.error == 0) {
        if (e.b >= MISSIONS) {
            // A reply we cannot follow ends the request as a broken
            // connection's would.
            LogMsg(2, "Mission: the login server named mission %u", e.b);
            ReportResult(GC_ERROR_CONNECTION_LOST, e.address, 0);
            return;
        }
        // The reply value becomes the connect's token, and the flag of a character-selection
        // request travels on as the extra value; for other requests the cleared request gives that
        // field.
        ConnectRecord record{e.type, e.b, TypeFlagOf(e.b), e.address, e.replyValue, 0, MissionCliCtx().request.charSelectFlag};
        MissionCliConnect(record, 1);
        return;
    }
    // A cancelled request ends without a report to the windows.
    if (e.error == GC_ERROR_CANCELLED)
        return;
    // The way home is itself a mission request, with mission 0. Testing for a mission other than 0
    // keeps a second result 20 from asking again without end; it is reported instead.
    if (e.error == int32_t(RESULT_RETRY_HOME) &&
        (MissionCliCtx().request.kind == REQUEST_BY_KEY || (MissionCliCtx().request.kind == REQUEST_MISSION && MissionCliCtx().request.mission != 0))) {
        MissionCliRedirect(1, 0, -3, 0, -1);
        return;
    }
    ReportResult(e.error, e.address, e.replyValue);
}

void OnConnectDone(const GcEventGameConnect& e) {
    MissionCliCtx().state &= ~(MISSION_STATE_CONNECT_CANCELLED | MISSION_STATE_CONNECTING);
    if (e.error == 0) {
        if (MissionCliCtx().playerFlags & PLAYER_FLAG_CONNECTED)
            LogMsg(2, "Mission: a game connection completed while one was up");
        MissionCliCtx().playerFlags |= PLAYER_FLAG_CONNECTED;
        AccountCliOnConnect();
        GuildCliOnConnect();
        MissionCliBuildSkillFileSet();
    }
    // Reported before a waiting redirect is followed, so the windows hear this result ahead of the
    // next travel message.
    ReportResult(e.error, e.address, 0);
    // The waiting redirect is followed after a failed connect as well as after a successful one.
    // The bit goes first, so the next completion does not follow it again.
    if (MissionCliCtx().state & MISSION_STATE_REDIRECT_PENDING) {
        MissionCliCtx().state &= ~MISSION_STATE_REDIRECT_PENDING;
        MissionCliConnect(MissionCliCtx().pending, 1);
        return;
    }
    // Reached only when no redirect was waiting, so the ready handshake is made for the last
    // server of a chain and not for those passed through.
    MissionCliCtx().state |= MISSION_STATE_REPORTED;
    MissionCliReadyHandshake();
}

void OnGameLost(uint32_t reason) {
    MissionCliCtx().state |= MISSION_STATE_REPORTED;
    // Must come before StopRefresh and LeaveCleanup, because it needs the refresh bit and the
    // connect data. Writing again stamps the record with the time of the loss.
    if (reason == GC_ERROR_CONNECTION_LOST && (MissionCliCtx().state & MISSION_STATE_REFRESH))
        WriteReconnect();
    else
        MissionCliDeleteReconnect();
    StopRefresh();
    // Sent while the clients still hold what the server sent; the clean-up follows.
    Broadcast(UI_MSG_MISSION_DISCONNECT, &reason);
    if (MissionCliCtx().playerFlags & PLAYER_FLAG_CONNECTED) {
        LeaveCleanup();
        MissionCliCtx().playerFlags &= ~PLAYER_FLAG_CONNECTED;
    }
}

template <typename T>
bool Payload(const EventHdr* hdr, const EventDataMessage* message, T* out) {
    // Both lengths are checked: the one the message states and the one the event really has. A
    // 4-byte reason needs 4 in the first and the header plus 4 in the second. Longer payloads pass
    // and their tail is ignored.
    if (message->bytes < sizeof(T) || hdr->bytes < sizeof(EventDataMessage) + sizeof(T)) {
        LogMsg(2, "Mission: event %u of %u bytes is too short", message->code, message->bytes);
        return false;
    }
    std::memcpy(out, message + 1, sizeof(T));
    return true;
}

void OnEvent(const EventHdr* hdr, const void* data) {
    // Without a full header the code below could not be read.
    if (hdr->bytes < sizeof(EventDataMessage))
        return;
    const auto* message = static_cast<const EventDataMessage*>(data);
    switch (message->code) {
    case GC_EVENT_MISSION_REDIRECT: {
        GcEventRedirect e;
        if (Payload(hdr, message, &e))
            OnEnterDone(e);
        break;
    }
    case GC_EVENT_GAME_CONNECT: {
        GcEventGameConnect e;
        if (Payload(hdr, message, &e))
            OnConnectDone(e);
        break;
    }
    case GC_EVENT_GAME_LOST: {
        uint32_t reason = 0;
        if (Payload(hdr, message, &reason))
            OnGameLost(reason);
        break;
    }
    default:
        break;
    }
}

}  // namespace

// ---- names and ids ---------------------------------------------------------------

void MissionCliSetCharacterId(const uint8_t* id) {
    if (id)
        std::memcpy(MissionCliCtx().characterId, id, MISSION_ID_BYTES);
    else
        std::memset(MissionCliCtx().characterId, 0, MISSION_ID_BYTES);
}
const uint8_t* MissionCliGetCharacterId() {
    return MissionCliCtx().characterId;
}
void MissionCliSetCharacterName(const char16_t* name) {
    CopyText(MissionCliCtx().characterName, name, MISSION_NAME_CHARS);
}
const char16_t* MissionCliGetCharacterName() {
    return MissionCliCtx().characterName;
}
void MissionCliSetAccountEmail(const char16_t* email) {
    CopyText(MissionCliCtx().accountEmail, email, MISSION_EMAIL_CHARS);
}
const char16_t* MissionCliGetAccountEmail() {
    return MissionCliCtx().accountEmail;
}
void MissionCliResetLocation() {
    for (int32_t& word : MissionCliCtx().location)
        word = -1;
}
int32_t MissionCliGetLocation(unsigned index) {
    ASSERT_TEXT(index < std::size(MissionCliCtx().location), "index < arrsize(location)");
    return MissionCliCtx().location[index];
}

// ---- life ---------------------------------------------------------------------------

void MissionCliStart() {
    // Client events reach the handlers of an event context; frames made
    // outside one (tests of the screens) hear none.
    if (MissionCliCtx().started || !EventContextGetActive())
        return;
    MissionCliCtx().started = true;
    EventRegisterHandler(EVENT_MESSAGE, OnEvent, 0);
}

// The handler goes first, so no event starts new work during the clean-up, and the record is
// deleted last, after the timer that could write it again has stopped.
void MissionCliStop() {
    if (MissionCliCtx().started) {
        MissionCliCtx().started = false;
        EventUnregisterHandler(EVENT_MESSAGE, OnEvent);
    }
    StopRefresh();
    if (MissionCliCtx().playerFlags & PLAYER_FLAG_CONNECTED)
        LeaveCleanup();
    MissionCliDeleteReconnect();
}

// ---- requests -----------------------------------------------------------------------

void MissionCliEnterCharSelect(uint32_t flag) {
    // Starts from a cleared request, so no field of an earlier one survives into a retry.
    MissionCliCtx().request = EnterRequest{};
    MissionCliCtx().request.kind = REQUEST_CHAR_SELECT;
    MissionCliCtx().request.charSelectFlag = flag;
    MissionCliCtx().state |= MISSION_STATE_ENTER_REQUESTED;
    MissionCliCtx().state &= ~MISSION_STATE_ENTER_CANCELLED;
    GcMissionRedirectHome();
}

void MissionCliEnterByKey(uint32_t gameType, const uint8_t key[MISSION_ID_BYTES]) {
    ASSERT(key);
    MissionCliCtx().request = EnterRequest{};
    MissionCliCtx().request.kind = REQUEST_BY_KEY;
    MissionCliCtx().request.gameType = gameType;
    // The key is copied so that MissionCliRetryEnter can send it again after the caller's array is
    // gone.
    std::memcpy(MissionCliCtx().request.key, key, MISSION_ID_BYTES);
    StartEnter(gameType, 0, 0, -3, key, -1);
}

// The region comes before the district here, while StartEnter takes them the other way round.
void MissionCliRedirect(uint32_t gameType, uint32_t mission, int32_t region, uint32_t district,
                        int32_t language) {
    // Only the low five bits are tested, so higher bits may be set beside a valid type. Whenever
    // this test holds the whole value is at least as large, and the assert below fails.
    if ((gameType & 0x1F) >= MISSION_GAME_TYPES) {
        LogMsg(2, "RedirectMission: %d %08x", int(mission), gameType);
        ASSERT_TEXT(gameType < MISSION_GAME_TYPES, "gameType < GAME_TYPES");
    }
    MissionCliCtx().request = EnterRequest{};
    MissionCliCtx().request.kind = REQUEST_MISSION;
    MissionCliCtx().request.gameType = gameType;
    MissionCliCtx().request.mission = mission;
    MissionCliCtx().request.region = region;
    MissionCliCtx().request.district = district;
    MissionCliCtx().request.language = language;
    StartEnter(gameType, mission, district, region, nullptr, language);
}

uint32_t MissionCliRetryEnter() {
    // A copy, not a reference: the functions below clear the stored request first, which would
    // wipe the key and values they were just handed.
    const EnterRequest request = MissionCliCtx().request;
    switch (request.kind) {
    case REQUEST_CHAR_SELECT:
        MissionCliEnterCharSelect(request.charSelectFlag);
        return 0;
    case REQUEST_BY_KEY:
        MissionCliEnterByKey(request.gameType, request.key);
        return 0;
    case REQUEST_MISSION:
        MissionCliRedirect(request.gameType, request.mission, request.region, request.district, request.language);
        return 0;
    default:
        return request.kind;
    }
}

// Cancels whichever step is running, and each one once: the cancelled bit blocks a second cancel
// until the completion event clears both bits.
void MissionCliCancelTravel() {
    if ((MissionCliCtx().state & MISSION_STATE_ENTER_REQUESTED) && !(MissionCliCtx().state & MISSION_STATE_ENTER_CANCELLED)) {
        MissionCliCtx().state |= MISSION_STATE_ENTER_CANCELLED;
        GcCancelTransactions(GC_TRANS_MISSION_REDIRECT);
    }
    if ((MissionCliCtx().state & MISSION_STATE_CONNECTING) && !(MissionCliCtx().state & MISSION_STATE_CONNECT_CANCELLED)) {
        MissionCliCtx().state |= MISSION_STATE_CONNECT_CANCELLED;
        GcCancelTransactions(GC_TRANS_GAME_CONNECT);
    }
}

// Drops a running connect and closes the game connection. A request still waiting at the login
// server is left alone.
void MissionCliLeaveServer() {
    if ((MissionCliCtx().state & MISSION_STATE_CONNECTING) && !(MissionCliCtx().state & MISSION_STATE_CONNECT_CANCELLED)) {
        MissionCliCtx().state |= MISSION_STATE_CONNECT_CANCELLED;
        GcCancelTransactions(GC_TRANS_GAME_CONNECT);
    }
    GcGameClose();
}

// The creation screens play on a map of their own, which the login server
// gives like the character selection's, with the creation kind as the
// request's flag.
void MissionCliRequestCreation(uint32_t kind) {
    MissionCliEnterCharSelect(kind);
}

void MissionCliCreateCharacter(const char16_t* name, const uint32_t appearance[2]) {
    ASSERT(name && appearance);
    // The two words go out low byte first, so 0x04030201 is sent as 01 02 03 04.
    uint8_t words[8];
    ByteStoreLe32(words, appearance[0]);
    ByteStoreLe32(words + 4, appearance[1]);
    MissionMsgSend145(name, words);
}

void MissionCliRequestGuildHall(const uint8_t guildHallId[MISSION_ID_BYTES]) {
    MissionCliEnterByKey(GAME_TYPE_BY_KEY, guildHallId);
}

// ---- the game server's messages --------------------------------------------------------

int MissionCliOnMsg403(const uint8_t* record, void* user) {
    (void)record;
    (void)user;
    // In an outpost the manifest requests start.
    if (MissionCliCtx().map == MISSION_MAP_OUTPOST && !MissionCliIsObserver())
        MissionCliManifestNextRequest();
    // Only the first of these messages arms the timer; the write below happens for all of them, so
    // the record exists at once.
    if (!(MissionCliCtx().state & MISSION_STATE_REFRESH)) {
        MissionCliCtx().state |= MISSION_STATE_REFRESH;
        EventTimerAdd(REFRESH_SECONDS, OnRefreshTimer, 0);
    }
    WriteReconnect();
    return 1;
}

int MissionCliOnMsg406(const uint8_t* record, void* user) {
    (void)user;
    // The first four bytes of a record hold the message id, so the fields begin at offset 4.
    const uint32_t mission = ByteLoadLe32(record + 4);
    if (mission >= MISSIONS) {
        LogMsg(2, "OnErrorRedirect: ms%u is no mission", mission);
        return 1;
    }
    const uint32_t flag = TypeFlagOf(mission);
    const uint32_t gameType = MissionCliGetGameKind(mission, flag);
    if (gameType == MISSION_GAME_TYPES) {
        // The server's word: logged and ignored rather than asserted.
        LogMsg(2, "OnErrorRedirect: ms%d mp%d", int(mission), int(flag));
        return 1;
    }
    MissionCliRedirect(gameType, mission, -3, 0, -1);
    return 1;
}

int MissionCliOnMsg426(const uint8_t* record, void* user) {
    (void)user;
    ConnectRecord redirect{};
    // 44 bytes are the 24 of the address and five 32-bit fields.
    CByteReader r(record + 4, 44);
    redirect.address = ReadAddress(r);
    redirect.serverKey = r.U32();
    // The region is a signed byte in a wider field: 0xFD becomes -3, which leaves the region as it
    // is.
    const int32_t region = int8_t(uint8_t(r.U32()));
    redirect.mission = r.U32();
    redirect.typeFlag = r.U32();
    redirect.token = r.U32();
    if (redirect.mission >= MISSIONS) {
        LogMsg(2, "Mission: a redirect to mission %u is ignored", redirect.mission);
        return 1;
    }
    if (region != -3)
        GcSetRegion(region);
    if (!(MissionCliCtx().state & MISSION_STATE_CONNECTING)) {
        MissionCliConnect(redirect, 1);
        return 1;
    }
    redirect.guildValue = GuildCliGetConnectValue();
    // There is room for one waiting redirect, and a later one replaces it. OnConnectDone follows
    // it.
    MissionCliCtx().pending = redirect;
    MissionCliCtx().state |= MISSION_STATE_REDIRECT_PENDING;
    return 1;
}

// ---- the reconnect record --------------------------------------------------------------

int MissionCliReconnect() {
    ReconnectRecord record;
    if (!ReadReconnect(&record))
        return 0;
    // The guild client starts over; the server sends the guilds again.
    GuildCliClear();
    ConnectRecord connect{record.serverKey, record.mission, record.typeFlag, record.address,
                          record.token,     0,              record.extra};
    // The last argument 0 tells the windows to show no load screen.
    MissionCliConnect(connect, 0);
    return 1;
}

void MissionCliGetConnectAddress(SocketAddr* out) {
    *out = MissionCliCtx().connect.address;
}

bool MissionCliHasReconnect(const uint8_t characterId[MISSION_ID_BYTES]) {
    ReconnectRecord record;
    return ReadReconnect(&record) && std::memcmp(record.characterId, characterId, MISSION_ID_BYTES) == 0;
}

void MissionCliGetReconnectAddress(SocketAddr* out) {
    ReconnectRecord record;
    ReadReconnect(&record);
    *out = record.address;
}

void MissionCliDeleteReconnect() {
    if (FileHasDefaultArchive() && FileExists(nullptr, MISSION_RECONNECT_FILE, 0))
        FileDelete(nullptr, MISSION_RECONNECT_FILE);
}

// ---- queries -----------------------------------------------------------------------------

uint32_t MissionCliGetState() {
    return MissionCliCtx().state;
}
// OnEnterDone passes from one bit to the other within a single call, so this does not drop to
// false between the request and its connect.
bool MissionCliIsTravelling() {
    return MissionCliCtx().state & (MISSION_STATE_CONNECTING | MISSION_STATE_ENTER_REQUESTED);
}
bool MissionCliIsConnected() {
    return MissionCliCtx().playerFlags & PLAYER_FLAG_CONNECTED;
}
uint32_t MissionCliGetMissionId() {
    return MissionCliCtx().missionId;
}
uint32_t MissionCliGetPlayerMissionId() {
    return MissionCliCtx().playerMissionId;
}
uint32_t MissionCliGetMap() {
    return MissionCliCtx().map;
}
bool MissionCliGetStateBit0() {
    return MissionCliCtx().state & MISSION_STATE_BIT0;
}

// Until the access is known, creation counts as allowed.
bool MissionCliCanCreateWorldCharacter() {
    return !MissionCliCtx().creationKnown || MissionCliCtx().canCreateWorld;
}
bool MissionCliCanCreatePvpCharacter() {
    return !MissionCliCtx().creationKnown || MissionCliCtx().canCreatePvp;
}
void MissionCliSetCreationAccess(bool world, bool pvp) {
    MissionCliCtx().creationKnown = true;
    MissionCliCtx().canCreateWorld = world;
    MissionCliCtx().canCreatePvp = pvp;
}
// The old values stay in place but are not read while the known flags are clear.
void MissionCliResetCreationAccess() {
    MissionCliCtx().creationKnown = false;
    MissionCliCtx().chaptersKnown = false;
}
uint32_t MissionCliGetAccountChapters() {
    return MissionCliCtx().chaptersKnown ? MissionCliCtx().chapters : MISSION_CHAPTERS_ALL;
}
uint32_t MissionCliGetAccountPvpChapters() {
    return MissionCliCtx().chaptersKnown ? MissionCliCtx().pvpChapters : MISSION_CHAPTERS_ALL;
}
void MissionCliSetAccountChapters(uint32_t world, uint32_t pvp) {
    MissionCliContext& c = MissionCliCtx();
    c.chaptersKnown = true;
    // Bits outside the known chapters are dropped.
    c.chapters = world & MISSION_CHAPTERS_ALL;
    c.pvpChapters = pvp & MISSION_CHAPTERS_ALL;
    Broadcast(UI_MSG_MISSION_ACCOUNT_ACCESS, nullptr);
}
