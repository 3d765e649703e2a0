/*
 * Owns the one context behind a global pointer; create and destroy must alternate, and a reset
 * needs a live context.
 */
#include "qv/ui/game/guild/guildcontext.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/ui/game/guild/guildcontextint.h"

GuildWndContext* g_guildWndContext;

void GuildContextCreate() {
    ASSERT_TEXT(!g_guildWndContext, "!s_context");
    g_guildWndContext = new GuildWndContext{};
}

void GuildContextDestroy() {
    delete g_guildWndContext;
    // Null lets the next create pass its assertion.
    g_guildWndContext = nullptr;
}

void GuildContextReset() {
    ASSERT_TEXT(g_guildWndContext, "s_context");
    *g_guildWndContext = GuildWndContext{};
}
