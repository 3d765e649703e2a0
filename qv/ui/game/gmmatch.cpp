/*
 * Makes a team match's frame only when the map, the mission type and the number of teams allow it,
 * and keeps a copy of the team tokens in a map keyed by frame id. The copy is made at the create
 * message, read through the getter and erased at the destroy message.
 */
#include "qv/ui/game/gmmatch.h"

#include <map>

#include "engine/frame/frame.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionteam.h"

namespace {

constexpr uint32_t MATCH_STYLES = 0xA0;
std::map<uint32_t, CArray<uint32_t>> s_tokens;

bool IsTeamMatch(uint32_t type) {
    return type == 3 || type == 12 || type == 16;
}

}  // namespace

uint32_t GmMatchCreate(uint32_t parentId) {
    if (MissionCliGetMap() != MISSION_MAP_GAME || !IsTeamMatch(MissionCliGetMissionType()))
        return 0;
    CArray<uint32_t> tokens;
    MissionCliListTeamTokens(&tokens);
    if (tokens.Count() < 2)
        return 0;
    // The list dies when this function returns, so the procedure copies the tokens and doesn't
    // keep the pointer.
    return FrameCreate(parentId, MATCH_STYLES, 0, GmMatchProc, &tokens);
}

int GmMatchProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_CREATE) {
        CArray<uint32_t>& kept = s_tokens[hdr->frameId];
        kept.Clear();
        if (const auto* tokens = static_cast<const CArray<uint32_t>*>(static_cast<FrameMsgCreate*>(msg)->createParam))
            for (uint32_t token : *tokens)
                kept.Add(token);
    } else if (hdr->msgId == FRAME_MSG_DESTROY) {
        s_tokens.erase(hdr->frameId);
    }
    return FrameDefProc(hdr, msg, out);
}

const CArray<uint32_t>& GmMatchGetTokens(uint32_t frameId) {
    static const CArray<uint32_t> none;
    auto it = s_tokens.find(frameId);
    return it == s_tokens.end() ? none : it->second;
}
