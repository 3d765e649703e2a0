// The icon caches' state, for the module and its test support.
#pragma once

#include <cstdint>

#include "qv/ui/game/uiicon.h"

namespace uiicon {

// The skill cache's own source: the skill's icon file.
HGrTexture UiIconSkillSource(uint32_t skill, uint32_t variant);
extern UiIconCache* s_uiIconItems;
extern UiIconCache* s_uiIconPvpItems;
extern UiIconCache* s_uiIconUnlocks;
extern UiIconCache* s_uiIconSkills;

}  // namespace uiicon
