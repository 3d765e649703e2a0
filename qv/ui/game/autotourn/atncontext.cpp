/*
 * Keeps one heap-made context behind g_atnContext; create asserts that it is null, and reset
 * clears the record in place, so its address stays the same.
 */
#include "qv/ui/game/autotourn/atncontext.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/ui/game/autotourn/atncontextint.h"

AtnContext* g_atnContext;

void AtnContextCreate() {
    ASSERT_TEXT(!g_atnContext, "!s_context");
    g_atnContext = new AtnContext{};
}

void AtnContextDestroy() {
    delete g_atnContext;
    g_atnContext = nullptr;
}

void AtnContextReset() {
    ASSERT_TEXT(g_atnContext, "s_context");
    *g_atnContext = AtnContext{};
}
