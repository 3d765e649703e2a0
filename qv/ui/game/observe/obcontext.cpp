/*
 * Owns the observer context from create to destroy, with a null pointer meaning none.
 */
#include "qv/ui/game/observe/obcontext.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/ui/game/observe/obcontextint.h"

ObContext* g_obContext;

void ObContextCreate() {
    ASSERT_TEXT(!g_obContext, "!s_context");
    g_obContext = new ObContext{};
}

void ObContextDestroy() {
    delete g_obContext;
    g_obContext = nullptr;
}

// Asserts that a context exists, then overwrites it with a default one.
void ObContextValidate() {
    ASSERT_TEXT(g_obContext, "s_context");
    *g_obContext = ObContext{};
}
