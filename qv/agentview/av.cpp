#include "qv/agentview/av.h"

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

unsigned s_hideCount;

}  // namespace

void AvAgentsHide() {
    ++s_hideCount;
}

void AvAgentsShow() {
    ASSERT_TEXT(s_hideCount, "s_hideCount");
    --s_hideCount;
}

bool AvAgentsHidden() {
    return s_hideCount != 0;
}

namespace {

unsigned s_inits;
unsigned s_destroyAlls;

}  // namespace

void AvInit() {
    ++s_inits;
}
void AvDestroyAll() {
    ++s_destroyAlls;
}
unsigned AvGetInitCount() {
    return s_inits;
}
unsigned AvGetDestroyAllCount() {
    return s_destroyAlls;
}

namespace {

int s_shadowPref;

}  // namespace

void AvSetShadowPref(unsigned slot, int value) {
    ASSERT(slot == 0);
    s_shadowPref = value;
}
int AvGetShadowPref(unsigned slot) {
    ASSERT(slot == 0);
    return s_shadowPref;
}
void AvTestReset() {
    s_shadowPref = 0;
    s_hideCount = 0;
}
