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
