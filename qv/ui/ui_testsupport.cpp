// The interface's resets and setters for tests (uilang.h, uistart.h) on
// its state (uistate.h). Test support: the tests link it, the program does
// not.
#include "qv/ui/uilang.h"
#include "qv/ui/uistart.h"
#include "qv/ui/uistate.h"

void UiLangTestReset() {
    for (unsigned use = 0; use < LANGUAGE_USES; ++use)
        uilang::s_language[use] = uilang::s_override[use] = UI_LANGUAGE_NONE;
}

void UiTestSetLoginRecord(const ClientLoginRecord* record) {
    uistart::s_loginRecord = *record;
}
