// The record behind the character creation wizard: every choice the player
// makes while building a character lands here, and the wizard's pages read
// their state from it.
//
// It keeps one appearance word for every campaign index (0-2), sex (0-1)
// and profession (0-10), so going back and forth between choices never
// loses what was set up for another combination; the current step,
// campaign, sex and profession; the items the creation instance of the game
// server has put on the character, one per creation slot; and the colour
// chosen for each slot.
//
// A profession change and every colour change go to the game server at
// once or after a short wait, one request at a time: a profession at least
// 50 ms after the last one, a colour at least 500 ms after the last colour
// request or change (each change restarts the wait). The server answers
// with the character's new profession or an item change, which ends the
// request in flight; the wizard's update broadcast drives the pump
// (CrContextUpdate) that sends what waits. Once the server accepted the
// character (CrContextSetCreating) nothing more is sent.
//
// Every change is announced with the wizard's broadcasts (CR_MSG_*), and
// readiness to create (a valid name, nothing in flight, nothing waiting)
// with CR_MSG_READY whenever it changes. Answers come from the server: a
// profession outside 1-10 and an item the item client does not know are
// logged and ignored. Everything else passed in is the wizard's own and
// asserted. Game thread only.
#pragma once

#include <cstdint>

#include "qv/char/chardata.h"  // the appearance kinds

// The wizard's steps (the record's state); CREATE_STATES before it starts.
enum : uint32_t {
    CREATE_STATE_CHAPTER_SELECTION,
    CREATE_STATE_PROFESSION,
    CREATE_STATE_SEX,
    CREATE_STATE_APPEARANCE,
    CREATE_STATE_BODY,
    CREATE_STATE_NAME,
    CREATE_STATES
};

// The wizard's own broadcasts; the payload is the message word.
enum : uint32_t {
    CR_MSG_APPEARANCE = 0x20000000,  // the kind (0-7) of the current word that changed
    CR_MSG_SEX = 0x20000001,
    CR_MSG_CHAPTER = 0x20000002,  // the campaign
    CR_MSG_READY = 0x20000003,
    CR_MSG_ITEM = 0x20000004,  // the creation slot (0-8)
    CR_MSG_FLAGS = 0x20000005,
    CR_MSG_PROFESSION = 0x20000006,
    CR_MSG_STATE = 0x20000008,
};

// Creation slots: 0-4 the colourable pieces (head, torso, legs, hands,
// feet), 5 and 6 the hands' items, 7 and 8 without an equip slot.
inline constexpr uint32_t EQUIPMENT_SLOTS = 9;
inline constexpr uint32_t CR_CAMPAIGN_INDICES = 3;
inline constexpr uint32_t CR_SEXES = 2;
inline constexpr uint32_t CR_PROFESSIONS = 11;  // 0-10 in the word table
inline constexpr uint32_t CR_WORDS = CR_CAMPAIGN_INDICES * CR_SEXES * CR_PROFESSIONS;
inline constexpr uint32_t CR_PROFESSION_NONE = 11;  // no profession waits
inline constexpr uint32_t CR_PROFESSION_DELAY_MS = 50;
inline constexpr uint32_t CR_COLOR_DELAY_MS = 500;
inline constexpr uint32_t CR_MUSIC_MODE = 4;

// Display flags.
enum : uint32_t {
    CR_FLAG_SHOW_HELM = 1u << 0,
    CR_FLAG_PVP = 1u << 1,  // made for player-against-player play
};

struct CrSlotRecord {
    uint32_t color;
    uint32_t reserved[5];  // stay 0
};

struct CrContext {
    // Given the frame of the pregame scene, which shows the character.
    explicit CrContext(uint32_t sceneFrame);

    uint32_t m_words[CR_WORDS];  // campaign index x 22 + sex x 11 + profession
    uint32_t m_nameValid = 0;
    uint32_t m_creating = 0;
    uint32_t m_netRequestPending = 0;
    uint32_t m_displayFlags = 0;
    uint32_t m_campaignIndex = 0;
    uint32_t m_sceneFrame = 0;
    uint32_t m_sex = 0;
    uint32_t m_state = CREATE_STATES;
    uint32_t m_slotItems[EQUIPMENT_SLOTS] = {};
    CrSlotRecord m_slots[EQUIPMENT_SLOTS] = {};
    uint32_t m_awaiting = 0;  // bit per slot: a colour went out, no item answer yet
    uint32_t m_pending = 0;   // bit per slot: a colour change waits to be sent
    uint32_t m_lastColorTime = 0;
    uint32_t m_campaign = 0;  // 1-3 once chosen
    uint32_t m_profession = 1;
    uint32_t m_lastProfessionTime = 0;
    uint32_t m_pendingProfession = CR_PROFESSION_NONE;
};

// ---- queries

uint32_t CrContextGetWord(const CrContext* context);
uint32_t CrContextGetWordForSex(const CrContext* context, uint32_t sex);
// One kind of the current word, unsigned (the body scale's 4 bits as they
// stand).
uint32_t CrContextGetAppearance(const CrContext* context, uint32_t kind);
uint32_t CrContextGetRace(const CrContext* context);  // the campaign index
uint32_t CrContextGetSex(const CrContext* context);
uint32_t CrContextGetProfession(const CrContext* context);
uint32_t CrContextGetChapter(const CrContext* context);  // the campaign, 0 before the choice
uint32_t CrContextGetState(const CrContext* context);
uint32_t CrContextGetSceneFrame(const CrContext* context);
bool CrContextIsPvp(const CrContext* context);
uint32_t CrContextTestFlags(const CrContext* context, uint32_t mask);
uint32_t CrContextGetSlotColor(const CrContext* context, uint32_t slot);
// The item in the slot's equip slot of the player's inventory while the
// inventory shows it; 0 for a slot without an equip slot or before the
// inventory exists.
uint32_t CrContextGetEquippedItem(const CrContext* context, uint32_t slot);
// ITEM_EQUIP_SLOTS for slots 7 and 8.
uint32_t CrContextSlotToEquipSlot(uint32_t slot);
bool CrContextIsSlotBusy(const CrContext* context, uint32_t slot);
// True for the professions of every campaign and those of the chosen one.
bool CrContextIsProfessionAvailable(const CrContext* context, uint32_t profession);
bool CrContextIsReady(const CrContext* context);

// ---- changes

void CrContextSetState(CrContext* context, uint32_t state);
void CrContextSetPvp(CrContext* context, bool pvp);
void CrContextSetChapter(CrContext* context, uint32_t campaign);
void CrContextSetSex(CrContext* context, uint32_t sex);
// A picker position of kind 0, 1, 2, 5 or 7 into the current word.
void CrContextSetAppearance(CrContext* context, uint32_t kind, uint32_t index);
void CrContextSetSlotColor(CrContext* context, uint32_t slot, uint32_t color);
void CrContextSetFlags(CrContext* context, uint32_t mask);
void CrContextClearFlags(CrContext* context, uint32_t mask);
void CrContextSetNameValid(CrContext* context, bool valid);
void CrContextSetCreating(CrContext* context);
void CrContextRequestProfession(CrContext* context, uint32_t profession);
// The server's answers.
void CrContextOnProfession(CrContext* context, uint32_t profession);
void CrContextOnItemAdded(CrContext* context, uint32_t item);
void CrContextOnItemRemoved(CrContext* context, uint32_t item);
// The request pump, on every update broadcast.
void CrContextUpdate(CrContext* context);

// ---- appearance values

// A random word for the campaign index, profession and sex; 0 when the
// combination has no face, hair style, or random hair or skin colour.
uint32_t CrRandomAppearance(uint32_t campaignIndex, uint32_t profession, uint32_t sex);
// A random colour of the dye list.
uint32_t CrRandomDyeColor();
// The number of picker choices of a kind (0, 1, 2 and 7; 0 for the others).
uint32_t CrAppearanceCount(uint32_t campaignIndex, uint32_t sex, uint32_t profession, uint32_t kind);
// A picker position to the value the word stores, and back.
uint32_t CrAppearanceIndexToValue(uint32_t kind, uint32_t index, uint32_t campaignIndex, uint32_t sex,
                                  uint32_t profession);
uint32_t CrAppearanceValueToIndex(uint32_t kind, uint32_t value, uint32_t campaignIndex, uint32_t sex,
                                  uint32_t profession);
