// The icon caches' setters for tests (uiicon.h). Test support: the tests
// link it, the program does not.
#include "qv/ui/game/uiiconint.h"

void UiIconTestSetSkillSource(UiIconCache::Source source) {
    UiIconStartup();
    delete uiicon::s_uiIconSkills;
    uiicon::s_uiIconSkills = new UiIconCache(UI_ICON_SKILLS_MAX, source ? source : uiicon::UiIconSkillSource);
}
