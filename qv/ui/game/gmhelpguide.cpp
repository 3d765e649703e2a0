/*
 * Keeps the recent maps and the recent skills in one context record reached through a global
 * pointer. A Show call checks its ids first, then lets ShowRecent reorder the list, and broadcasts
 * only when that reports a change, so whoever hears the message reads the new order through the
 * Get calls. Create has to come before Show, Get or Reset, which assert the pointer.
 */
#include "qv/ui/game/gmhelpguide.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "qv/const/constmission.h"
#include "qv/const/constskill.h"
#include "qv/ui/game/gmhelpguideint.h"

GmHelpGuideContext* g_helpGuideContext;

namespace {

GmHelpGuideContext* HelpGuideContext() {
    ASSERT_TEXT(g_helpGuideContext, "HelpGuide::s_context");
    return g_helpGuideContext;
}

bool SameMap(const GmHelpGuideMap& a, const GmHelpGuideMap& b) {
    return a.mission == b.mission && a.mapKind == b.mapKind;
}
bool SameSkill(uint32_t a, uint32_t b) {
    return a == b;
}

// Puts entry at the head of list (count entries, room max): false when it
// is there already. A listed entry moves up; a new one pushes the rest
// down, the oldest falling off a full list.
template <class T, class Same>
bool ShowRecent(T* list, unsigned* count, unsigned max, const T& entry, Same same) {
    if (*count && same(list[0], entry))
        return false;
    unsigned at = 0;
    while (at < *count && !same(list[at], entry))
        ++at;
    if (at == *count) {
        if (*count < max)
            ++*count;
        // An entry not found takes the last slot: with 5 of 5 maps listed, at becomes 4 and the
        // move below overwrites the map there.
        at = *count - 1;
    }
    // Shifts only the entries ahead of slot at: showing 7 in 9, 8, 7 finds at = 2, moves 9 and 8
    // down and leaves 7, 9, 8. The copy is bytewise, so T must be trivially copyable.
    std::memmove(&list[1], &list[0], at * sizeof *list);
    list[0] = entry;
    return true;
}

}  // namespace

void GmHelpGuideContextCreate() {
    ASSERT_TEXT(!g_helpGuideContext, "!HelpGuide::s_context");
    g_helpGuideContext = new GmHelpGuideContext{};
}

void GmHelpGuideContextDestroy() {
    delete g_helpGuideContext;
    g_helpGuideContext = nullptr;
}

void GmHelpGuideContextReset() {
    GmHelpGuideContext* context = HelpGuideContext();
    // Only the counts are cleared, and no broadcast goes out.
    context->mapCount = 0;
    context->skillCount = 0;
}

void GmHelpGuideShowMission(uint32_t missionId, uint32_t mapKind) {
    GmHelpGuideContext* context = HelpGuideContext();
    // The window relies on this check: GmHelpGuideMapText asserts the mission range for each
    // listed map.
    if (missionId >= MISSIONS || mapKind > 1) {
        LogMsg(2, "HelpGuide: map %u of kind %u ignored", missionId, mapKind);
        return;
    }
    if (ShowRecent(context->maps, &context->mapCount, GM_HELP_GUIDE_RECENT_MAPS,
                   GmHelpGuideMap{missionId, mapKind}, SameMap))
        FrameBroadcastMsg(UI_MSG_HELP_GUIDE_RECENT_MAPS, nullptr, nullptr);
}

void GmHelpGuideShowSkill(uint32_t skillId) {
    GmHelpGuideContext* context = HelpGuideContext();
    if (skillId >= CONST_SKILLS) {
        LogMsg(2, "HelpGuide: skill %u ignored", skillId);
        return;
    }
    if (ShowRecent(context->skills, &context->skillCount, GM_HELP_GUIDE_RECENT_SKILLS, skillId, SameSkill))
        FrameBroadcastMsg(UI_MSG_HELP_GUIDE_RECENT_SKILLS, nullptr, nullptr);
}

unsigned GmHelpGuideGetMapCount() {
    return HelpGuideContext()->mapCount;
}
GmHelpGuideMap GmHelpGuideGetMap(unsigned index) {
    const GmHelpGuideContext* context = HelpGuideContext();
    ASSERT_TEXT(index < context->mapCount, "index < mapCount");
    return context->maps[index];
}
unsigned GmHelpGuideGetSkillCount() {
    return HelpGuideContext()->skillCount;
}
uint32_t GmHelpGuideGetSkill(unsigned index) {
    const GmHelpGuideContext* context = HelpGuideContext();
    ASSERT_TEXT(index < context->skillCount, "index < skillCount");
    return context->skills[index];
}
