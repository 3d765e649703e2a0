/*
 * Turns a skill id into coded text: the default form picks the short or full flags from a
 * preference and passes them on, though either choice yields the skill's name.
 */
#include "qv/ui/game/gmskdesc.h"

#include "engine/text/text.h"
#include "qv/const/constskill.h"
#include "qv/pref/pref.h"

const char16_t* GmSkillGetDescription(uint32_t skill, uint32_t reserved, uint32_t flags, uint32_t argument) {
    (void)reserved;
    (void)flags;
    (void)argument;
    return TextBuildCodedId(ConstSkillGet(skill)->nameTextId);
}

const char16_t* GmSkillGetDefaultDescription(uint32_t skill) {
    // The preference the account screen's concise offer sets.
    constexpr unsigned PREF_FLAG_CONCISE = 50;
    return GmSkillGetDescription(skill, 0, PrefGetFlag(PREF_FLAG_CONCISE) ? GM_SKILL_DESC_SHORT : GM_SKILL_DESC_FULL, 0);
}
