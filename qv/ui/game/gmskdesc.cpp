#include "qv/ui/game/gmskdesc.h"

#include "engine/text/text.h"
#include "qv/const/constskill.h"

const char16_t* GmSkillGetDescription(uint32_t skill, uint32_t reserved, uint32_t flags, uint32_t argument) {
    (void)reserved;
    (void)flags;
    (void)argument;
    return TextBuildCodedId(ConstSkillGet(skill)->nameTextId);
}
