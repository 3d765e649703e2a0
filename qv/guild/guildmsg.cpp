/*
 * Ties the guild context's creation and destruction to its property slot through two callbacks
 * that GuildMsgStartup registers.
 */
#include "qv/guild/guildmsg.h"

#include "base/rtl/prop.h"

namespace {

void* ContextCreate() {
    return GuildCliContextCreate();
}

void ContextDestroy(void* context) {
    GuildCliContextDestroy(context);
}

}  // namespace

void GuildMsgStartup() {
    PropRegisterCreate(PROP_SLOT_GUILD, ContextCreate);
    PropRegisterDestroy(PROP_SLOT_GUILD, ContextDestroy);
}
