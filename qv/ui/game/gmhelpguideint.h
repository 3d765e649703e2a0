// The help guide's context record.
#pragma once

#include "qv/ui/game/gmhelpguide.h"

struct GmHelpGuideContext {
    GmHelpGuideMap maps[GM_HELP_GUIDE_RECENT_MAPS];  // newest first
    unsigned mapCount;
    uint32_t skills[GM_HELP_GUIDE_RECENT_SKILLS];
    unsigned skillCount;
};
extern GmHelpGuideContext* g_helpGuideContext;  // while the interface runs
