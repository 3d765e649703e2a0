#include "qv/ui/game/gmlabel.h"

#include <map>
#include <utility>

#include "engine/frame/frame.h"
#include "qv/const/constmission.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/game/gmcontext.h"

namespace gmlabel {

constexpr uint32_t MISSION_NEVER_LABELLED = 646;
constexpr uint32_t LABEL_CODE = 0;
constexpr float HIDE_SECONDS = 1.0f;

// The live labels and the missions they name.
std::map<uint32_t, uint32_t> s_labels;

bool AlwaysLabelled(uint32_t displayType) {
    return displayType == 2 || displayType == 14 || displayType == 18;
}

}  // namespace gmlabel

uint32_t GmLabelShowMapName(uint32_t parentId) {
    using namespace gmlabel;
    uint32_t mission = MissionCliGetMissionId();
    if (mission == MISSIONS || !ConstMissionIsValid(mission) || mission == MISSION_NEVER_LABELLED)
        return 0;
    if (!AlwaysLabelled(GmMissionGetDisplayType(mission)) && MissionCliGetMap() != MISSION_MAP_OUTPOST)
        return 0;
    GmLabelHideAll();
    return FrameCreate(parentId, 0, LABEL_CODE, GmLabelProc, &mission);
}

void GmLabelHideAll() {
    using namespace gmlabel;
    const std::map<uint32_t, uint32_t> labels = std::move(s_labels);
    s_labels.clear();
    for (const auto& [frameId, mission] : labels)
        if (FrameIsValid(frameId))
            FrameFadeOpacity(frameId, 1, 0, HIDE_SECONDS, FRAME_FADE_DESTROY);
}

int GmLabelProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmlabel;
    if (hdr->msgId == FRAME_MSG_CREATE) {
        FrameSetMouseFlags(hdr->frameId, 0, FRAME_MOUSE_ALL);
        const auto* mission = static_cast<const uint32_t*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        s_labels[hdr->frameId] = mission ? *mission : 0;
    } else if (hdr->msgId == FRAME_MSG_DESTROY) {
        s_labels.erase(hdr->frameId);
    }
    return FrameDefProc(hdr, msg, out);
}

uint32_t GmLabelGetMission(uint32_t frameId) {
    auto it = gmlabel::s_labels.find(frameId);
    return it == gmlabel::s_labels.end() ? 0 : it->second;
}
