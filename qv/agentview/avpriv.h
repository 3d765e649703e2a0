// Inside the agent views: the module state of the view manager
// (avmanager.cpp), the selection (avselect.cpp), the map and camera
// context (av.cpp) and the music (avmusic.cpp), shared with their test
// support (av_testsupport.cpp).
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/list.h"
#include "base/rtl/math.h"
#include "engine/gr/gr.h"
#include "engine/model/model.h"
#include "qv/agentview/avagent.h"

class CAvChar;
class IPartition;
struct AvGhost;
struct ConstMissionClientData;

namespace avmanager {

struct ManagerState {
    CArray<CAvAgent*> table;  // by agent id; null: no view
    CListDecl<CAvAgent, &CAvAgent::m_typeLink> chars;
    CListDecl<CAvAgent, &CAvAgent::m_typeLink> others;
    IPartition* partition = nullptr;
    unsigned queryRange = 0;  // cells that cover the fade distance
    CArray<HModel> deferred;  // closed at the start of the next pass
    CArray<HGrModel> drawList;  // the last render pass's entries, held until the next
    // During a render pass: the last pass's entries, until the views have
    // drawn again (empty between passes); the indices of this pass's
    // entries still lent; room to duplicate those.
    CArray<HGrModel> lastDrawList;
    CArray<unsigned> lentEntries;
    CArray<HGrModel> duplicates;
    CArray<CAvAgent*> pickCandidates;  // the views carrying AV_STATE_PICK_CANDIDATE
    uint32_t controlled = 0;
    uint32_t markerId = 0;
    CVector3 focus = {0, 0, 0};
    uint32_t flags = 0;
    int32_t hideCounter = 0;  // kept across maps, see avmanager.h
    uint32_t nameMask = 0;
    uint32_t nearNameMask = 0;
    uint32_t refCountAlert = 0;
    bool skillTextPref = false;
};
extern ManagerState s_manager;

}  // namespace avmanager

namespace avselect {

struct SelectState {
    uint32_t automatic = 0, manual = 0;
    uint32_t pendingReselect = 0;
    uint32_t highlighted = 0;
    bool byScore = false, nearest = false;
    unsigned countdown = 0;
    float changeTimer = 0;
    HGrTexture texSelect = nullptr, texSelectDashed = nullptr;
    uint32_t parkedManual = 0, parkedHighlighted = 0;
    AvGhost* targetCursor = nullptr;
};
extern SelectState s_select;

}  // namespace avselect

namespace av {

struct AvMapContext {
    uint32_t kind = 2;  // MissionCliGetMap's: 0 outpost, 1 game map, 2 none
    const ConstMissionClientData* mission = nullptr;
};
extern AvMapContext s_avMap;

struct AvCamera {
    CVector3 position = {0, 0, 0};
    CVector3 target = {0, 0, 0};
    CVector3 dir3 = {0, 0, 0};
    CVector2 dir2 = {0, 0};
};
extern AvCamera s_avCamera;

}  // namespace av

namespace avmusic {

// The music's census and cue registry (avmusic.cpp).
constexpr unsigned CUE_CATEGORIES = 7;
constexpr unsigned CUES_PER_CATEGORY = 4;
constexpr float FIGHT_FORGOTTEN = 30;  // no combat music this long after a fight

struct Cue {
    uint32_t agent;  // 0: free
    unsigned category;
    double expires;
    uint64_t order;  // older cues have lower numbers
};

struct State {
    float censusTimer = 0;
    float intensity = 0;
    bool combat = false;
    bool glow = false;
    float fightTimer = FIGHT_FORGOTTEN;
    CArray<uint32_t> ids;
    Cue cues[CUE_CATEGORIES * CUES_PER_CATEGORY] = {};
    uint64_t cueOrder = 0;
};
extern State s_music;

}  // namespace avmusic

namespace avcharcombat {
// A ghost of an archive file standing at a point (0: none).
void GhostAtPoint(CAvChar* view, uint32_t fileId, const CVector3& at, uint32_t ghostFlags);
}  // namespace avcharcombat
