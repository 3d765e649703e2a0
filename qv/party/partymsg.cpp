#include "qv/party/partymsg.h"

#include "base/rtl/prop.h"

namespace {

// The least party client keeps nothing yet.
struct PartyCliContext {};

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

void* PartyCliContextCreate() {
    return new PartyCliContext;
}

void PartyCliContextDestroy(void* context) {
    delete static_cast<PartyCliContext*>(context);
}
