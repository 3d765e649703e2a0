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

void PartyCliSendGuildHallTravel(const uint8_t guildHallId[16], uint32_t partyArg) {
    PartyMsgSend183(guildHallId, partyArg);
}

void PartyCliSendMapTravel(uint32_t map, int32_t territory, uint32_t district, int32_t language, uint32_t partyArg) {
    PartyMsgSend184(map, uint32_t(territory), district, uint32_t(language) & 0xFF, partyArg);
}

void PartyCliSendReturnTravel(uint32_t partyArg) {
    PartyMsgSend185(partyArg);
}
