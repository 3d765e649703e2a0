#include "qv/guild/guildmsg.h"

#include "base/rtl/prop.h"

namespace {

// The least guild client keeps nothing yet.
struct GuildCliContext {};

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

void* GuildCliContextCreate() {
    return new GuildCliContext;
}

void GuildCliContextDestroy(void* context) {
    delete static_cast<GuildCliContext*>(context);
}
