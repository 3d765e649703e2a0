/*
 * Gives every valid target the same settable classification, and records a world action that is
 * run, with a running count, instead of carrying it out.
 */
#include "qv/ui/game/gmcoreaction.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
#include "qv/agentview/av.h"
#include "qv/mission/missioncli.h"

namespace gmcoreaction {

uint32_t s_classification = WORLD_ACTION_NONE;  // what every target classifies as
GmCoreActionRecord s_last{};                     // the last world action run

}  // namespace gmcoreaction

uint32_t GmCoreActionClassifyTarget(uint32_t agent) {
    ASSERT_TEXT(AvAgentIsValid(agent), "AvValidate(targetAgentId)");
    return gmcoreaction::s_classification;
}

void GmCoreActionSetClassification(uint32_t kind) {
    // WORLD_ACTION_NONE itself is accepted here, while running an action needs one below
    // WORLD_ACTIONS.
    ASSERT_TEXT(kind <= WORLD_ACTION_NONE, "kind <= WORLD_ACTIONS");
    gmcoreaction::s_classification = kind;
}

void GmCoreActionRunWorld(uint32_t agent, uint32_t action, bool noQueue) {
    ASSERT_TEXT(action < WORLD_ACTIONS, "action < WORLD_ACTIONS");
    ASSERT_TEXT(AvAgentIsValid(agent), "AvValidate(targetAgentId)");
    GmCoreActionRecord& last = gmcoreaction::s_last;
    // The third field is true only while noQueue is false and a call-out key is held. The new
    // record is built before last is overwritten, so the count goes on from the old one.
    last = {agent, action, !noQueue && GmIsCommand148KeyDown(), last.count + 1};
}

GmCoreActionRecord GmCoreActionGetLast() {
    return gmcoreaction::s_last;
}

bool GmIsCommand148KeyDown() {
    if (MissionCliIsObserver())
        return false;
    unsigned index = 0;
    uint32_t osKey = 0;
    while (FrameEnumKeyRemap(GM_KEY_CALL_OUT, &index, &osKey))
        if (FrameIsKeyDown(osKey))
            return true;
    return false;
}
