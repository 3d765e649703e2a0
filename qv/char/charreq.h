// The character client's requests: what the windows ask of the game server
// through the character channel. Each checks the local state, then sends
// one message (or nothing). Results: 0 when sent; without a controlled
// character a nonzero code and nothing sent; for a dead one (where the
// request needs a living character) the complement of its status shifted
// by 4; on the wrong map kind, the map kind. Ranges of the callers' own
// arguments are asserted. Game thread only.
#pragma once

#include <cstdint>

inline constexpr uint32_t CHAR_AI_MODES = 3;
inline constexpr uint32_t CHAR_VOTES = 6;

// ---- heroes
void CharCliHeroSetBehavior(uint32_t agent, uint32_t mode);  // mode < CHAR_AI_MODES
void CharCliHeroSetTarget(uint32_t agent, uint32_t target);
void CharCliHeroClearTarget(uint32_t agent);
// Outpost only (else the map kind): hero 1..37 joins, 1..38 leaves (38: all).
uint32_t CharCliHeroAdd(uint32_t hero);
uint32_t CharCliHeroKick(uint32_t hero);
// The hero stops or starts copying the player's look: the pool record
// changes here, the hero leaves the party in an outpost, and the server
// hears of the look (92: 0, or value + 1).
void CharCliHeroClearPlayerLook(uint32_t hero);
void CharCliHeroApplyPlayerLook(uint32_t hero, uint32_t value);

// ---- skills
void CharCliSkillbarUseSkill(uint32_t agent, uint32_t hotKey);  // hotKey < 8
// Uses the skill of the agent's hot key on the target: a game map, a
// living controlled character, a ready hot key with a usable skill. A
// recharging hot key returns its remaining time; a skill of type 0 or 17
// is refused with 1.
uint32_t CharCliUseSkill(uint32_t agent, uint32_t hotKey, uint32_t target, uint32_t flag);
// The next playable skill id after *cursor of the profession and
// attribute (the cursor moves to it); false when none.
bool CharCliSkillFindNext(uint32_t profession, uint32_t attribute, uint32_t* cursor);
uint32_t CharCliSkillTrainingCost(uint32_t n);
// Whether a skill of the target type may be used on the target agent from
// the controlled character (a target that is no character: false).
bool CharCliTargetTypeAccepts(uint32_t targetType, uint32_t targetAgent);
// The agent of the last agent value update of type 64 (messages 160 and
// 161): in the character-creation instance, the character being built; 0
// before any.
uint32_t CharCliGetCreationAgent();

// ---- pings, actions and commands
uint32_t CharCliSendAgentPing(uint32_t agent, float x, float y, uint32_t value);  // game map
uint32_t CharCliSendPointPing(float x, float y, uint32_t value);                  // game map
void CharCliSendObserveCommand(uint32_t value);
void CharCliSendEffectCommand(uint32_t agent, uint32_t value);
void CharCliSendEffectCommand2(uint32_t agent, uint32_t value);
void CharCliSendAgentAction(uint32_t action, uint32_t agent);
void CharCliSendSkillMonitor(uint32_t agent, uint32_t value);
void CharCliSendWeaponSet(uint32_t agent, uint32_t value1, uint32_t value2);
// The world actions on a target agent: 0 (44, game map only), 1 (57), 2
// (63), 3 (69) and 5 (87); the controlled character stops first.
uint32_t CharCliSendCoreAction44(uint32_t agent, uint32_t flag);
uint32_t CharCliSendCoreAction57(uint32_t agent);
uint32_t CharCliSendCoreAction63(uint32_t agent, uint32_t flag);
uint32_t CharCliSendCoreAction69(uint32_t agent, uint32_t flag);
uint32_t CharCliSendCoreAction87(uint32_t agent, uint32_t flag);
uint32_t CharCliSendCancel();
// The cancel command's second request: what waits to be sent is given up.
// Until the requests queue, it is only counted (CharCliCancelPendingCount).
void CharCliCancelPending();
uint32_t CharCliCancelPendingCount();
uint32_t CharCliSendEffectCancel(uint32_t value);
void CharCliSendMinimapDrawing(uint32_t value, uint32_t knotCount, const int32_t* knots);
// Game map only; the one-argument form sends the map kind as the flag.
uint32_t CharCliSendInteract(uint32_t value, uint32_t flag);
uint32_t CharCliSendInteract(uint32_t value);
// Drops what the controlled character holds: 0 when it held something.
uint32_t CharCliDropBundle();
void CharCliSendMsg53(uint32_t value);
// Drops into the world and uses on agents that the game view asks for
// once the player confirmed them, and the offer of a trade to an agent.
// Their messages to the game server are not built yet: each is kept as the
// character client's last unsent request, which the next replaces.
enum : uint32_t {
    CHAR_UNSENT_NONE,
    CHAR_UNSENT_DROP_ITEM,         // a: item
    CHAR_UNSENT_DROP_ITEM_AMOUNT,  // a: item, b: amount
    CHAR_UNSENT_DROP_GOLD,         // a: amount
    CHAR_UNSENT_USE_ON_AGENT,      // a: agent, b: object
    CHAR_UNSENT_OFFER_TRADE,       // a: agent
};
struct CharCliUnsentRequest {
    uint32_t kind;  // CHAR_UNSENT_*
    uint32_t a, b;
};
void CharCliDropItem(uint32_t item);
void CharCliDropItemAmount(uint32_t item, uint32_t amount);
void CharCliDropGold(uint32_t amount);
void CharCliUseOnAgent(uint32_t agent, uint32_t object);
void CharCliOfferTrade(uint32_t agent);
const CharCliUnsentRequest& CharCliGetUnsentRequest();
void CharCliUseItem(uint32_t item);
void CharCliUseItemOnAgent(uint32_t agent, uint32_t item);
void CharCliSwapWeaponSet(uint32_t slot);
uint32_t CharCliSendServiceOrder(uint32_t value, uint32_t flag, uint32_t itemCount, const uint32_t* items);
uint32_t CharCliSendVendorAdjust(uint32_t value1, uint32_t flag, uint32_t value2);
uint32_t CharCliSendVendorRegister(uint32_t value, const char16_t* name, const char16_t* tag);
uint32_t CharCliSendVendorEmblem(uint32_t value, const uint32_t* block);  // seven words
uint32_t CharCliSendDialogChoice(uint32_t choice);
uint32_t CharCliSendSkillPlace(uint32_t value);
void CharCliSendDeckSkill(uint32_t value, uint32_t flag);
void CharCliSendAgentCommand72(uint32_t agent);
void CharCliSendMapTravel(uint32_t value);
void CharCliSendMsg74(uint32_t value);
uint32_t CharCliSendAgentCommand79(uint32_t agent);
// Buying, selling and trading with a merchant, trader, crafter or service
// (counts at most 16): give quantities equal to what the items hold are
// dropped; with quantities the request is 83, else 80.
uint32_t CharCliTransactionRequest(uint32_t service, uint32_t gold, uint32_t giveCount, const uint32_t* giveItems,
                                   const uint32_t* giveQuantities, uint32_t value, uint32_t recvCount,
                                   const uint32_t* recvItems, const uint32_t* recvQuantities);
uint32_t CharCliSendMerchantRequest(uint32_t value);
uint32_t CharCliSendMerchantQuote(uint32_t kind, uint32_t flag, uint32_t giveValue, uint32_t giveCount,
                                  const uint32_t* giveItems, uint32_t recvValue, uint32_t recvCount,
                                  const uint32_t* recvItems);
uint32_t CharCliSendAccountNameSet(uint32_t value, const char16_t* name);
void CharCliItemCommand(uint32_t value1, uint32_t value2, uint32_t value3);
void CharCliItemAgentCommand(uint32_t agent, uint32_t value1, uint32_t value2, uint32_t value3);
uint32_t CharCliSendAgentCommand88(uint32_t agent, uint32_t value);
uint32_t CharCliSendNpcInteract(uint32_t value);
void CharCliSendNpcChoice(uint32_t value);
void CharCliSendAttribTip(uint32_t value1, uint32_t value2);
void CharCliTitleSelect(uint32_t title);
void CharCliTitleClear();
void CharCliSkillCaptureCancel();
void CharCliSkillCaptureSelect(uint32_t value);
// Campaign and profession of a character being made (each below 256).
void CharCliSendCreateCommand(uint32_t campaign, uint32_t profession);
void CharCliSendVote(const char16_t* player, uint32_t vote);  // vote < CHAR_VOTES
