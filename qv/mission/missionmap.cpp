// The mission client's map-entry messages: the map information (425, 410),
// the entry (414, 398), the player's flags (371), the name, number, load,
// item and district messages, the map-load announcement and the ready
// handshake.
//
// Records come from the message layer: the id, then each integer widened to
// a word, texts terminated inside their room. What the words say is the
// server's: a map message whose mission, map kind, language, player id,
// map file id or position cannot be is logged at severity 2 and dropped
// before anything is stored.
#include <cmath>
#include <cstring>

#include "base/rtl/bytes.h"
#include "base/rtl/calllog.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "base/services/riff.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "engine/map/map.h"
#include "engine/text/textlang.h"
#include "qv/item/itemcli.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/cli/lscli.h"
#include "qv/net/gamemsg.h"
#include "qv/pref/pref.h"

namespace missionmap {

// The RIFF type a file in the archive must have before DeleteUnloadedMap will delete it.
constexpr uint32_t CLIENT_MAP_CONTAINER = 3;
constexpr uint32_t LANGUAGE_CHOICE_MAX = 10;
// A map file id with this bit set is refused by MapInfoValid, so 0x80001234 is dropped like a zero
// id.
constexpr uint32_t FILE_ID_BAD_BIT = 0x80000000;


// 414's fields, which 425 starts with.
struct Entry {
    uint32_t playerId;
    uint32_t mission;
    uint32_t kind;
    // Signed, unlike its neighbours: a word of 0xFFFFFFFF is kept as -1.
    int32_t district;
    uint32_t language;
    // Any nonzero value marks the player as an observer; see StoreEntry.
    uint32_t observe;
};
// 410's fields, which 425 goes on with.
struct MapInfo {
    uint32_t fileId;
    float x, y;
    // An angle in steps, 255 to the full turn. AnnounceMap turns it into radians.
    uint32_t rotation;
    uint32_t spawn;
};

// The reads advance through the record, so their order is the message's field order and must not
// be changed. Nothing is checked here; callers pass the result to EntryValid before storing it.
Entry ReadEntry(CGameMsgReader& r) {
    Entry e;
    e.playerId = r.U();
    e.mission = r.U();
    e.kind = r.U();
    e.district = int32_t(r.U());
    e.language = r.U();
    e.observe = r.U();
    return e;
}

MapInfo ReadMapInfo(CGameMsgReader& r) {
    MapInfo m;
    m.fileId = r.U();
    m.x = r.F();
    m.y = r.F();
    // The read still has to happen, because it moves the reader on. Without it rotation would take
    // the plane's word and spawn the rotation's.
    r.U();  // the plane: not used
    m.rotation = r.U();
    m.spawn = r.U();
    return m;
}

bool EntryValid(const Entry& e, uint32_t id) {
    // The language limit is inclusive, while mission, map kind and player id must stay below
    // theirs.
    if (e.mission < MISSIONS && e.kind < MISSION_MAPS && e.language <= MISSION_LANGUAGES &&
        e.playerId < MISSION_PLAYER_IDS)
        return true;
    LogMsg(2, "Mission: message %u dropped: mission %u, map kind %u, language %u, player %u", id, e.mission,
           e.kind, e.language, e.playerId);
    return false;
}

bool MapInfoValid(const MapInfo& m, uint32_t id) {
    // The finite tests refuse NaN and both infinities, so neither reaches the map-load
    // announcement.
    if (m.fileId && !(m.fileId & FILE_ID_BAD_BIT) && std::isfinite(m.x) && std::isfinite(m.y))
        return true;
    LogMsg(2, "Mission: message %u dropped: map file %#x at (%g, %g)", id, m.fileId, double(m.x), double(m.y));
    return false;
}

// Expects an entry that has passed EntryValid. AnnounceMap later takes the mission and map kind
// from the context, so this must run before it.
void StoreEntry(MissionCliContext& c, const Entry& e) {
    c.playerId = e.playerId;
    c.missionId = e.mission;
    c.map = e.kind;
    c.district = e.district;
    c.districtLanguage = e.language;
    // An observer's entry leaves playerMissionId and playerMap at their earlier values, so they
    // can differ from missionId and map, which follow each entry.
    if (e.observe) {
        c.playerFlags |= MISSION_PLAYER_OBSERVER;
    } else {
        c.playerMissionId = e.mission;
        c.playerMap = e.kind;
    }
}

void SetServerTime(MissionCliContext& c, uint64_t serverFileTime) {
    // The unsigned difference wraps and the cast gives it its sign: a server at 100 and a local
    // clock at 130 give -30. Local time plus the offset is server time.
    c.serverTimeOffset = int64_t(serverFileTime - TimeGetFileTime());
}

// A map nobody could load goes from the archive, so that it is fetched
// again; but only a client map: a server that names some other file (the
// composite data, another file of the set) gets nothing deleted.
void DeleteUnloadedMap(uint32_t fileId) {
    if (!FileHasDefaultArchive())
        return;
    // A file that is not in the archive has no type to check, so control goes straight to the
    // linked ids below.
    if (FileExists(nullptr, fileId, 0)) {
        uint32_t type = 0;
        // If the open fails, type stays 0, which is not the client map type, so the file is kept.
        // The type is read while the data is locked, and the handle is closed before anything is
        // deleted.
        if (HFile file = FileOpenInArchive(nullptr, fileId, 0, FILE_OPEN_READ, nullptr)) {
            uint32_t bytes = 0;
            const void* data = FileLock(file, &bytes);
            type = RiffGetType(bytes, data);
            FileUnlock(file, data);
            HandleClose(file);
        }
        if (type != CLIENT_MAP_CONTAINER) {
            LogMsg(2, "Mission: file %#x named as the map is no map; it is kept", fileId);
            return;
        }
    }
    // Both start at 0, which stands for no id and is skipped. When the two are equal, say 500 and
    // 500, the file is deleted once.
    uint32_t lowest = 0, highest = 0;
    FileGetLinkedIds(nullptr, fileId, &lowest, &highest);
    if (lowest)
        FileDelete(nullptr, lowest);
    if (highest && highest != lowest)
        FileDelete(nullptr, highest);
}

// Called by 410 and 425 once the map information is checked. Mission and map kind come from the
// context, so 410 relies on what an earlier entry stored there.
void AnnounceMap(const MissionCliContext& c, const MapInfo& m, bool sendOnAccept) {
    char16_t path[4];
    FileMakeArchivePathId(m.fileId, path);
    uint32_t accepted = 0;
    // Path and accepted are locals passed by address, so receivers may use them only during the
    // broadcast. A receiver takes the map by writing a nonzero value through the last pointer. The
    // rotation becomes radians: 255 gives 510 * pi / 255, a full turn, and 64 gives about 1.577.
    UiMsgMissionMapLoad load{path,
                             c.missionId,
                             c.map,
                             m.x,
                             m.y,
                             float(2 * m.rotation) * 3.1415927f / 255.0f,
                             m.spawn,
                             &accepted};
    FrameBroadcastMsg(UI_MSG_MISSION_MAP_LOAD, &load, nullptr);
    // Still zero means no receiver took the map: the file is dealt with and 146 is sent. On
    // acceptance 410 answers with 151 and the character's guid, while 425 sends nothing from here.
    if (!accepted) {
        DeleteUnloadedMap(m.fileId);
        MissionMsgSend146();
    } else if (sendOnAccept) {
        uint8_t guid[MISSION_ID_BYTES];
        GcGetCharacterGuid(guid);
        MissionMsgSend151(guid);
    }
}

void Broadcast(uint32_t msgId, void* payload) {
    FrameBroadcastMsg(msgId, payload, nullptr);
}

}  // namespace missionmap

void MissionCliLogRecord(const char* name, const uint8_t* record) {
    // Leaves before the record's size is looked up, so handlers can call this first for every
    // message at little cost when the log is off.
    if (!CallLogIsOn())
        return;
    const uint32_t id = ByteLoadLe32(record);
    CallLogBegin(name, id);
    CallLogBytes(record, MissionMsgRecordBytes(id));
}

// Sends only once both state bits are set, so it can be called after either one in any order. The
// bits are not cleared here, and a later call that finds both sends again.
void MissionCliReadyHandshake() {
    MissionCliContext& c = MissionCliCtx();
    const uint32_t both = MISSION_STATE_REPORTED | MISSION_STATE_ENTERED;
    if ((c.state & both) != both)
        return;
    // 398 sets this bit, and the answer is then 143, without languages. After 414 alone it is 152.
    if (c.state & MISSION_STATE_BIT0) {
        MissionMsgSend143();
        return;
    }
    uint32_t text = PrefGetValue(PREF_VALUE_LANGUAGE);
    uint32_t audio = PrefGetValue(PREF_VALUE_LANGUAGE_AUDIO);
    // The range test comes first, so the language check sees only 0 to 10. A preference of 11, or
    // one not valid for this use, is sent as 0.
    if (text > missionmap::LANGUAGE_CHOICE_MAX || !LangIsValidUse0(text))
        text = 0;
    if (audio > missionmap::LANGUAGE_CHOICE_MAX || !LangIsValidUse1(audio))
        audio = 0;
    MissionMsgSend152(text, audio);
}

int MissionCliOnMsg371(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg371", record);
    MissionCliContext& c = MissionCliCtx();
    const uint32_t flags = ByteLoadLe32(record + 4);
    // The three flags are cleared first so that a bit missing from the message turns its flag off.
    // With flags 5, FLAG0 and GAME_MASTER are set and FLAG2 ends up clear.
    c.playerFlags &= ~(MISSION_PLAYER_FLAG0 | MISSION_PLAYER_FLAG2 | MISSION_PLAYER_GAME_MASTER);
    if (flags & 1)
        c.playerFlags |= MISSION_PLAYER_FLAG0;
    if (flags & 2)
        c.playerFlags |= MISSION_PLAYER_FLAG2;
    if (flags & 4)
        c.playerFlags |= MISSION_PLAYER_GAME_MASTER;
    // The comparison is made only with a map loaded. On a mismatch the log gets one message here
    // and the agent code is told to suppress its own sync warnings.
    if (MapIsLoaded() && !MapIsPathDataCurrent()) {
        LogMsg(2,
               "Client pathing data out of sync with server.  You may observe your character 'warping' "
               "during movement.");
        AgentSuppressSyncWarnings();
    }
    missionmap::Broadcast(UI_MSG_MISSION_PLAYER_FLAGS, nullptr);
    return 1;
}

int MissionCliOnMsg386(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg386", record);
    MissionCliSetCharacterName(GameMsgText(record + 4));
    return 1;
}

int MissionCliOnMsg396(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg396", record);
    MissionCliCtx().displayedNumber = ByteLoadLe32(record + 4);
    return 1;
}

// The entry without fields: only state bits change, and the stored mission and map stay as they
// were.
int MissionCliOnMsg398(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg398", record);
    MissionCliCtx().state |= MISSION_STATE_BIT0 | MISSION_STATE_ENTERED;
    MissionCliReadyHandshake();
    return 1;
}

int MissionCliOnMsg399(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg399", record);
    MissionMsgSend144();
    missionmap::Broadcast(UI_MSG_MISSION_SERVER_READY, nullptr);
    return 1;
}

int MissionCliOnMsg410(const uint8_t* record, void*) {
    using namespace missionmap;
    MissionCliLogRecord("MissionCliOnMsg410", record);
    CGameMsgReader r(record);
    const MapInfo m = ReadMapInfo(r);
    const uint64_t serverTime = r.U64();
    // A dropped message still returns 1, and the clock offset stays untouched.
    if (!MapInfoValid(m, 410))
        return 1;
    MissionCliContext& c = MissionCliCtx();
    SetServerTime(c, serverTime);
    AnnounceMap(c, m, true);
    return 1;
}

int MissionCliOnMsg414(const uint8_t* record, void*) {
    using namespace missionmap;
    MissionCliLogRecord("MissionCliOnMsg414", record);
    CGameMsgReader r(record);
    const Entry e = ReadEntry(r);
    if (!EntryValid(e, 414))
        return 1;
    MissionCliContext& c = MissionCliCtx();
    StoreEntry(c, e);
    // Must be set before the handshake call, which tests it.
    c.state |= MISSION_STATE_ENTERED;
    MissionCliReadyHandshake();
    return 1;
}

int MissionCliOnMsg415(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg415", record);
    GcSetServerLoad(GameMsgFloat(record + 4));
    return 1;
}

int MissionCliOnMsg425(const uint8_t* record, void*) {
    using namespace missionmap;
    MissionCliLogRecord("MissionCliOnMsg425", record);
    CGameMsgReader r(record);
    // The whole record is read before any check, because the fields are sequential and the server
    // time lies behind the name.
    const Entry e = ReadEntry(r);
    const MapInfo m = ReadMapInfo(r);
    const char16_t* name = r.S(MISSION_NAME_CHARS);
    const uint64_t serverTime = r.U64();
    // Both halves must pass before anything is stored, so a bad map file cannot leave a
    // half-applied entry behind.
    if (!EntryValid(e, 425) || !MapInfoValid(m, 425))
        return 1;
    MissionCliContext& c = MissionCliCtx();
    // Unlike 414, this sets no state bit and starts no handshake; the map is announced at once
    // from the values stored here.
    StoreEntry(c, e);
    SetServerTime(c, serverTime);
    MissionCliSetCharacterName(name);
    AnnounceMap(c, m, false);
    return 1;
}

int MissionCliOnMsg432(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg432", record);
    ItemCliEnableFileNotify();
    MissionCliCtx().itemValue = ByteLoadLe32(record + 4);
    return 1;
}

int MissionCliOnMsg437(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg437", record);
    const uint32_t district = ByteLoadLe32(record + 4);
    MissionCliCtx().district = int32_t(district);
    // The payload is the district number itself, not an address, and must not be dereferenced. It
    // is widened unsigned, so a district of -1 arrives as 0xFFFFFFFF.
    missionmap::Broadcast(UI_MSG_MISSION_DISTRICT, reinterpret_cast<void*>(uintptr_t(district)));
    return 1;
}
