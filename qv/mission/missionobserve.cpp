// The observable games: 418 queues a game as the server describes it, 419
// makes the queued games the list the observer browser reads (in their
// order, and by game key), and the browser's requests ask to watch one
// (148) or for a new list (150).
//
// What is refused: a game beyond MISSION_OBSERVE_MAX queued for one list
// is logged and dropped, a team count above 2 reads as 2, and names are
// kept to 47 characters.
#include <algorithm>
#include <memory>

#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "engine/frame/frame.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/gamemsg.h"

namespace missionobserve {

constexpr uint32_t TEAM_FLAG0 = 0x1;
constexpr uint32_t TEAM_FLAG1 = 0x2;
// A team entry on the wire: nine fields as words, then the name's room.
constexpr uint32_t TEAM_RECORD_BYTES = 9 * 4 + 2 * MISSION_OBSERVE_NAME_CHARS;

void ReadTeam(const uint8_t* entry, MissionObserveGame& game, unsigned t) {
    CGameMsgReader r(entry - 4);  // the reader skips a message id
    MissionObserveTeam& team = game.teams[t];
    const uint32_t flags = r.U();
    team.valueX = r.U();
    team.flag0 = flags & TEAM_FLAG0 ? 1 : 0;
    team.flag1 = flags & TEAM_FLAG1 ? 1 : 0;
    for (uint32_t& v : team.values8)
        v = r.U();
    team.value16 = r.U();
    team.value8 = r.U();
    const char16_t* name = r.S(MISSION_OBSERVE_NAME_CHARS);
    unsigned n = 0;
    for (; n + 1 < MISSION_OBSERVE_NAME_CHARS && name[n]; ++n)
        game.names[t][n] = name[n];
    game.names[t][n] = 0;
    team.name = game.names[t];
}

}  // namespace missionobserve

int MissionCliOnMsg418(const uint8_t* record, void*) {
    using namespace missionobserve;
    MissionCliLogRecord("MissionCliOnMsg418", record);
    MissionCliContext& c = MissionCliCtx();
    CGameMsgReader r(record);
    auto game = std::make_unique<MissionObserveGame>();
    game->key = r.U();
    game->value16a = r.U();
    game->value16b = r.U();
    for (uint32_t& v : game->values8)
        v = r.U();
    uint32_t count = 0;
    const uint8_t* teams = r.Arr(0, 0, &count);
    if (c.observeQueued.size() >= MISSION_OBSERVE_MAX) {
        LogMsg(2, "Mission: observable game %u dropped: %u are queued", game->key, MISSION_OBSERVE_MAX);
        return 1;
    }
    game->teamCount = std::min<uint32_t>(count, MISSION_OBSERVE_TEAMS);
    for (unsigned t = 0; t < game->teamCount; ++t)
        ReadTeam(teams + t * TEAM_RECORD_BYTES, *game, t);
    c.observeQueued.push_back(std::move(game));
    return 1;
}

int MissionCliOnMsg419(const uint8_t* record, void*) {
    MissionCliLogRecord("MissionCliOnMsg419", record);
    MissionCliContext& c = MissionCliCtx();
    c.observeGames.clear();
    c.observeByKey.clear();
    c.observeGames.swap(c.observeQueued);
    for (const std::unique_ptr<MissionObserveGame>& game : c.observeGames)
        c.observeByKey[game->key] = game.get();
    FrameBroadcastMsg(UI_MSG_MISSION_OBSERVE_LIST, nullptr, nullptr);
    return 1;
}

uint32_t MissionCliObserveGetCount() {
    return uint32_t(MissionCliCtx().observeGames.size());
}

const MissionObserveGame* MissionCliObserveGetAt(uint32_t index) {
    const MissionCliContext& c = MissionCliCtx();
    return index < c.observeGames.size() ? c.observeGames[index].get() : nullptr;
}

const MissionObserveGame* MissionCliObserveFind(uint32_t gameKey) {
    const MissionCliContext& c = MissionCliCtx();
    const auto it = c.observeByKey.find(gameKey);
    return it != c.observeByKey.end() ? it->second : nullptr;
}

void MissionCliObserveGame(uint32_t gameKey) {
    // The browser names a game of the list it shows, which a 419 may have
    // replaced since.
    if (!MissionCliObserveFind(gameKey)) {
        LogMsg(2, "Mission: game %u to observe is not in the list", gameKey);
        return;
    }
    MissionMsgSend148(gameKey);
}

void MissionCliObserveRequestList() {
    MissionCliContext& c = MissionCliCtx();
    const uint32_t now = TimeGetMs();
    if (c.lastObserveListMs && now - c.lastObserveListMs < MISSION_OBSERVE_LIST_MS) {
        FrameBroadcastMsg(UI_MSG_MISSION_OBSERVE_LIST, nullptr, nullptr);
        return;
    }
    MissionMsgSend150();
    c.lastObserveListMs = now ? now : 1;
}
