// The mission channel's small handlers: the ones that only pass the game
// server's values on to the windows (UI messages 148, 149, 151, 152 and
// 153), to the map's environment (the fade of 404, the fireworks of 431) or
// to the agent views' music (416).
//
// What is refused: 397's byte count beyond its field's 1024 bytes, 416's
// music states above 22 and 431's modes above 2 are logged and dropped. The
// map is asked only while one is loaded (its environment exists only then);
// the fade's tags are the map's to check, which logs a tag it does not know.
#include <algorithm>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "engine/map/map.h"
#include "qv/agentview/av.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/gamemsg.h"

namespace missionmsg {

constexpr uint32_t SERVER_DATA_BYTES = 1024;
constexpr uint32_t MUSIC_STATE_MAX = 22;
constexpr uint32_t FIREWORKS_STOP = 2;
constexpr uint32_t FLAG_SET_VALUE = 2;

// The show's textures, sky and sound are fixed archive files the data set
// does not carry; until it does, a show runs without them (its rows are not
// drawn and it makes no sound), but the sky still turns to night.
const char16_t* const FIREWORKS_TEXTURES[4] = {nullptr, nullptr, nullptr, nullptr};
const char16_t* const FIREWORKS_SKY = nullptr;
const char16_t* const FIREWORKS_SOUND = nullptr;

void Broadcast(uint32_t msgId, void* payload) {
    FrameBroadcastMsg(msgId, payload, nullptr);
}

}  // namespace missionmsg

int MissionCliOnMsg397(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg397", record);
    CGameMsgReader r(record);
    MissionUiServerData data{};
    for (uint32_t& word : data.words)
        word = r.U();
    data.text = r.S(MISSION_NAME_CHARS);
    data.value = r.U();
    uint32_t count = 0;
    data.bytes = r.Arr(missionmsg::SERVER_DATA_BYTES, 1, &count);
    if (count > missionmsg::SERVER_DATA_BYTES) {
        LogMsg(2, "Mission: message 397 dropped: %u bytes in a field of %u", count, missionmsg::SERVER_DATA_BYTES);
        return 1;
    }
    data.byteCount = count;
    missionmsg::Broadcast(UI_MSG_MISSION_SERVER_DATA, &data);
    return 1;
}

int MissionCliOnMsg400(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg400", record);
    uint32_t value = ByteLoadLe32(record + 4);
    missionmsg::Broadcast(UI_MSG_MISSION_SERVER_REFUSAL, &value);
    return 1;
}

int MissionCliOnMsg401(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg401", record);
    uint32_t value = ByteLoadLe32(record + 4);
    missionmsg::Broadcast(UI_MSG_MISSION_SERVER_VALUE, &value);
    return 1;
}

int MissionCliOnMsg404(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg404", record);
    CGameMsgReader r(record);
    const uint32_t from = r.U();
    const uint32_t to = r.U();
    const uint32_t ms = r.U();
    if (!MapIsLoaded()) {
        LogMsg(1, "Mission: the environment fade %u to %u comes without a map", from, to);
        return 1;
    }
    MapEnvFade(from, to, float(ms) / 1000.0f);
    return 1;
}

int MissionCliOnMsg409(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg409", record);
    uint32_t words[2] = {0, ByteLoadLe32(record + 4) == missionmsg::FLAG_SET_VALUE ? 1u : 0u};
    missionmsg::Broadcast(UI_MSG_MISSION_SERVER_FLAG, words);
    return 1;
}

int MissionCliOnMsg416(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg416", record);
    const uint32_t state = ByteLoadLe32(record + 4);
    if (state > missionmsg::MUSIC_STATE_MAX) {
        LogMsg(2, "Mission: music state %u ignored (at most %u)", state, missionmsg::MUSIC_STATE_MAX);
        return 1;
    }
    AvSetMusicState(state);
    return 1;
}

int MissionCliOnMsg431(const uint8_t* record, void*) {
    using namespace missionmsg;
    MissionCliLogRecord("MissionCliOnMsg431", record);
    const uint32_t mode = ByteLoadLe32(record + 4);
    if (mode > FIREWORKS_STOP) {
        LogMsg(2, "Mission: fireworks mode %u ignored", mode);
        return 1;
    }
    if (!MapIsLoaded()) {
        LogMsg(1, "Mission: fireworks mode %u comes without a map", mode);
        return 1;
    }
    if (mode == FIREWORKS_STOP)
        MapEnvFireworksStop();
    else
        MapEnvFireworksStart(FIREWORKS_TEXTURES, FIREWORKS_SKY, FIREWORKS_SOUND, mode);
    return 1;
}

int MissionCliOnMsg438(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg438", record);
    CGameMsgReader r(record);
    uint32_t words[3];
    for (uint32_t& word : words)
        word = r.U();
    missionmsg::Broadcast(UI_MSG_MISSION_MAP_VALUES, words);
    return 1;
}
