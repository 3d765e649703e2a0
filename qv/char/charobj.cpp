#include "qv/char/charobj.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/prop.h"
#include "qv/char/charcliint.h"

void CharCliCharCreate(uint32_t agent, uint32_t defValue, void*, AgentNotifyFunc* notifyFunc,
                       void** object, float*, uint32_t*) {
    auto* character = new CCharCliChar;
    character->m_agent = agent;
    character->m_class = defValue;
    CharCliCtx()->chars.InsertTail(character);
    *notifyFunc = CharCliCharNotify;
    *object = character;
}

void CharCliCharNotify(const AgentNotify* notify) {
    auto* character = static_cast<CCharCliChar*>(notify->targetObject);
    ASSERT_TEXT(character, "targetChar");
    ASSERT_TEXT(notify->code == NOTIFY_CREATE || notify->targetAgent == character->m_agent,
                "(notify.code == notify.NOTIFY_CREATE) || (notify.targetAgent == targetChar->m_agent)");
    if (notify->code != NOTIFY_DESTROY)
        return;
    // The record may be gone already when the agents outlive it.
    if (auto* context = static_cast<CharCliContext*>(PropGet(PROP_SLOT_CHAR))) {
        if (context->playerControlledChar == character) {
            context->playerControlledChar = nullptr;
            context->lastPosition = {CHAR_POINT_NONE, CHAR_POINT_NONE, 0, 0};
        }
    }
    delete character;
}

CCharCliChar* CharCliCharFind(uint32_t agent) {
    uint32_t def = 0;
    void* object = nullptr;
    if (!AgentGetDef(agent, &def, &object) || def != QV_AGENTDEF_CHAR)
        return nullptr;
    return static_cast<CCharCliChar*>(object);
}
