// The character view: the agent view of every character of the world.
//
// This holds what a character view is made with (class, allegiance, owning
// player) and the few fields the windows read; the model, animation, queues
// and markers join the class as they are built. The operations the
// character client and the windows call on a character by agent id are the
// forwards of avcharfwdgen.h, generated from avcharfwd.txt. Game thread
// only.
#pragma once

#include <cstdint>

#include "qv/agentview/avagent.h"

// Game UI messages of character views.
enum : uint32_t {
    UI_MSG_CHAR_VIEW_CREATED = 0x10000007,  // the agent id
    UI_MSG_CHAR_VIEW_REMOVED = 0x10000008,  // the agent id
    UI_MSG_CHAR_PROFESSIONS = 0x1000001d,   // AvMsgCharProfessions
};
struct AvMsgCharProfessions {
    uint32_t agent;
    uint32_t primary;
    uint32_t secondary;
};

// The allegiance a character without a view reads as.
inline constexpr uint8_t AV_CHAR_ALLEGIANCE_NONE = 7;

class CAvChar : public CAvAgent {
public:
    CAvChar(uint32_t agent, uint32_t type, uint32_t classId, uint8_t allegiance, uint32_t playerId);
    bool Render(bool culled, float elapsed, CArray<HGrModel>* list) override;

    uint32_t m_classId;
    uint32_t m_playerId;  // 0: no player owns the character
    uint8_t m_allegiance;
    uint8_t m_badge = 0;
};

// The agent's character view, null when it has none.
CAvChar* AvCharFind(uint32_t agent);

// Character views of the character client. Creating a view for an agent
// that has one replaces it (logged). An id at or above AGENT_ID_LIMIT is
// refused with a log line.
void AvCreateChar(uint32_t agent, uint32_t classId);
void AvCreatePlayerChar(uint32_t agent, uint32_t classId, uint32_t playerId);
// Removes the agent's character view if it has one; the interface is told
// (UI_MSG_CHAR_VIEW_REMOVED) in every case.
void AvRemoveChar(uint32_t agent);

// ---- used by the generated forwards
// False, with a log line naming the operation, when agent is at or above
// AGENT_ID_LIMIT.
bool AvFwdAgentOk(const char* operation, uint32_t agent);
// False, logged, when a stat number is not one the records keep.
bool AvFwdStatOk(const char* operation, unsigned stat);
// False, logged, when one of the values is not finite.
bool AvFwdFinite(const char* operation, std::initializer_list<float> values);
// A server-driven call that fails a check on its view (a missing view
// where one must be, or one where none may be): logged.
void AvFwdDrop(const char* operation, uint32_t agent, const char* missing);

struct AvCharStatInfo;
// The windows' stat reads: the record's (the view's copy comes with the
// effect queue); out is required.
uint32_t AvCharReadStat(uint32_t agent, unsigned stat, AvCharStatInfo* out);
// Stores the professions in the record and tells the interface.
void AvCharStoreProfessions(uint32_t agent, uint8_t primary, uint8_t secondary);
void AvCharReadProfessions(uint32_t agent, uint8_t* primary, uint8_t* secondary);
