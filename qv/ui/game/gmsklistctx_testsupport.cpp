// The skill lists' context's user hook for tests. Test support: the tests
// link it, the program does not.
#include "qv/ui/game/gmsklistctxint.h"

void SkillListContextTestSetUserProc(unsigned (*proc)(uint32_t agent)) {
    g_skillListUserProc = proc;
}
