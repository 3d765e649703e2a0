/*
 * Fills the party slot's create and destroy procedures, which only forward to the party client's
 * own context functions.
 */
#include "qv/party/partymsg.h"

#include "base/rtl/prop.h"
#include "qv/party/partycli.h"

namespace {

void* ContextCreate() {
    return PartyCliContextCreate();
}

void ContextDestroy(void* context) {
    PartyCliContextDestroy(context);
}

}  // namespace

void PartyMsgStartup() {
    PropRegisterCreate(PROP_SLOT_PARTY, ContextCreate);
    PropRegisterDestroy(PROP_SLOT_PARTY, ContextDestroy);
}
