/*
 * Holds the choices of a character being built and paces what they send to the server. The setters
 * store a choice at once, then either send it or leave it waiting in m_pendingProfession or
 * m_pending. CrContextUpdate later sends what waits, and the CrContextOn... functions take the
 * answers and end the request. The flag m_netRequestPending ties these paths together: a sender
 * tests it before BeginRequest sets it, and EndRequest clears it. The functions at the end convert
 * between picker positions and the values packed into an appearance word, without touching the
 * record.
 */
#include "qv/ui/game/charcreate/crcontext.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "base/rtl/time.h"
#include "engine/frame/frame.h"
#include "engine/sound/snd.h"
#include "engine/text/text.h"
#include "qv/char/chardata.h"
#include "qv/char/charreq.h"
#include "qv/composite/compdata.h"
#include "qv/const/constchar.h"
#include "qv/const/constcolor.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemmsg.h"  // ITEM_EQUIP_SLOTS
#include "qv/pref/pref.h"
#include "qv/ui/game/uiicon.h"

namespace {

// Character preferences the record sets while a character is built.
enum : unsigned {
    CR_PREF_FLAG_13 = 13,
    CR_PREF_FLAG_PVP = 14,
    CR_PREF_FLAG_15 = 15,
    CR_PREF_FLAG_16 = 16,
};

// Indexed by creation slot, giving the equip slot: creation slot 0 maps to equip slot 4.
// ITEM_EQUIP_SLOTS marks a slot without one, so every use must test for it before sending a colour
// or matching an item.
constexpr uint32_t CR_EQUIP_SLOT[EQUIPMENT_SLOTS] = {4, 2, 3, 6, 5, 0, 1, ITEM_EQUIP_SLOTS, ITEM_EQUIP_SLOTS};

// The theme of each profession 1-10.
constexpr uint32_t CR_MUSIC[CR_PROFESSIONS - 1] = {0xBD8403A2, 0xBFC032E8, 0x84342CB6, 0x4362D1C8, 0xC7B94686,
                                                   0x57339EEC, 0xA068CDB1, 0xD22A5138, 0xBD6A64DC, 0xBEC4444D};

// The profession varies fastest, then sex, then campaign. For example campaign index 2, sex 1,
// profession 10 gives 2 x 22 + 11 + 10 = 65, the last of the 66 words.
uint32_t CrWordIndex(uint32_t campaignIndex, uint32_t sex, uint32_t profession) {
    ASSERT_TEXT(campaignIndex < CR_CAMPAIGN_INDICES, "race < CHAR_APPEARANCE_RACES");
    ASSERT_TEXT(sex < CR_SEXES, "sex < CHAR_APPEARANCE_SEXES");
    ASSERT_TEXT(profession < CR_PROFESSIONS, "profession < CHAR_PROFESSIONS");
    return campaignIndex * CR_SEXES * CR_PROFESSIONS + sex * CR_PROFESSIONS + profession;
}

// Returns a reference into the table, so writing to it changes the stored look. It follows the
// campaign index, sex and profession of the moment: after any of them changes it has to be fetched
// again.
uint32_t& CurrentWord(CrContext* context) {
    return context->m_words[CrWordIndex(context->m_campaignIndex, context->m_sex, context->m_profession)];
}

// The word with one kind's bits replaced.
uint32_t WithKind(uint32_t word, uint32_t kind, uint32_t value) {
    // Setting all ones yields the mask of the kind's bits, which are cleared before the new value
    // is merged in. This relies on CharCliAppearanceSetSlot cutting a value to the width of its
    // kind.
    return (word & ~CharCliAppearanceSetSlot(kind, 0xFFFFFFFFu)) | CharCliAppearanceSetSlot(kind, value);
}

// The value travels in the pointer argument itself, so a listener reads the pointer as a number
// and must not dereference it.
void CrBroadcast(uint32_t msgId, uint32_t value = 0) {
    FrameBroadcastMsg(msgId, reinterpret_cast<void*>(uintptr_t(value)), nullptr);
}

// Announces a change of readiness when the scope ends. Only the public
// operations watch, so one change is announced once.
class CReadyWatch {
public:
    // Readiness is sampled here, so the watch must be built before the first change to a field
    // that CrContextIsReady reads, or the change goes unnoticed.
    explicit CReadyWatch(const CrContext* context) : m_context(context), m_before(CrContextIsReady(context)) {}
    ~CReadyWatch() {
        if (CrContextIsReady(m_context) != m_before)
            CrBroadcast(CR_MSG_READY);
    }
    // A copy would compare and announce a second time when it is destroyed.
    CReadyWatch(const CReadyWatch&) = delete;
    CReadyWatch& operator=(const CReadyWatch&) = delete;

private:
    const CrContext* m_context;
    bool m_before;
};

void CheckSlot(uint32_t slot) {
    ASSERT_TEXT(slot < EQUIPMENT_SLOTS, "slot < EQUIPMENT_SLOTS");
}

// Profession 0 has no theme, so the table starts at profession 1 and the index is one lower.
void PlayTheme(uint32_t profession) {
    ASSERT(profession && profession < CR_PROFESSIONS);
    SndSetMusicState(CR_MUSIC_MODE, CR_MUSIC[profession - 1]);
}

// The flag is no counter: a second request on top of an open one asserts. Callers therefore test
// m_netRequestPending first and queue the change when it is set.
void BeginRequest(CrContext* context) {
    ASSERT_TEXT(!context->m_netRequestPending, "!m_netRequestPending");
    context->m_netRequestPending = 1;
}

void EndRequest(CrContext* context) {
    context->m_netRequestPending = 0;
}

bool Elapsed(uint32_t since, uint32_t ms) {
    // The unsigned difference stays right when a 32-bit millisecond count wraps: since 0xFFFFFFF0
    // and now 0x10 give 0x20, so 32 ms.
    return TimeGetMs() - since >= ms;
}

// Callers must have checked that no request is open. The waiting profession is dropped first,
// because the one sent now replaces it.
void SendProfession(CrContext* context, uint32_t profession) {
    context->m_pendingProfession = CR_PROFESSION_NONE;
    context->m_lastProfessionTime = TimeGetMs();
    BeginRequest(context);
    // A player-against-player character is asked for with campaign 0, whatever campaign is chosen.
    CharCliSendCreateCommand(CrContextIsPvp(context) ? 0 : context->m_campaign, profession);
    // A new profession dresses the character anew: every colour goes again.
    for (uint32_t slot = 0; slot < EQUIPMENT_SLOTS; ++slot)
        if (CR_EQUIP_SLOT[slot] < ITEM_EQUIP_SLOTS)
            ItemCliSetEquipColor(CR_EQUIP_SLOT[slot], context->m_slots[slot].color);
}

// Moves the slot from waiting to awaiting its item, so CrContextIsSlotBusy stays true across the
// step. The colour is read from the record at this moment, so several changes made during a wait
// go out as one request with the last colour.
void SendSlot(CrContext* context, uint32_t slot) {
    context->m_pending &= ~(1u << slot);
    context->m_awaiting |= 1u << slot;
    context->m_lastColorTime = TimeGetMs();
    BeginRequest(context);
    ItemCliSetEquipColor(CR_EQUIP_SLOT[slot], context->m_slots[slot].color);
}

// Either sends the slot's colour now, marks it as waiting, or drops it when there is nothing to
// dye.
void ScheduleSlot(CrContext* context, uint32_t slot) {
    // Nothing to dye: a player-against-player character's empty slot, and
    // the slots the server has no equip slot for.
    if ((CrContextIsPvp(context) && !context->m_slotItems[slot]) || CR_EQUIP_SLOT[slot] >= ITEM_EQUIP_SLOTS) {
        context->m_pending &= ~(1u << slot);
        return;
    }
    if (context->m_creating || context->m_netRequestPending || !Elapsed(context->m_lastColorTime, CR_COLOR_DELAY_MS)) {
        context->m_pending |= 1u << slot;
        // Restarting the clock here makes the pump wait for a pause in the changes. With changes
        // at 0, 100 and 300 ms, the first is sent at once if nothing holds it back, and the last
        // can go at 800 ms at the earliest.
        context->m_lastColorTime = TimeGetMs();
        return;
    }
    SendSlot(context, slot);
}

// The profession to ask for, or to keep waiting, after a campaign change.
void AskProfession(CrContext* context, uint32_t profession) {
    // Unlike CrContextRequestProfession this does not test the 50 ms delay: a campaign change asks
    // at once unless a request is open or the character is already accepted.
    if (context->m_netRequestPending || context->m_creating) {
        context->m_pendingProfession = profession;
        context->m_lastProfessionTime = TimeGetMs();
        return;
    }
    SendProfession(context, profession);
}

uint32_t FaceType(uint32_t sex) {
    return sex ? COMPOSITE_TYPE_FACE_1 : COMPOSITE_TYPE_FACE_0;
}

uint32_t HairType(uint32_t sex) {
    return sex ? COMPOSITE_TYPE_HAIR_1 : COMPOSITE_TYPE_HAIR_0;
}

uint32_t CompositeCount(uint32_t type, uint32_t campaignIndex, uint32_t profession) {
    // Starts at 0 so that a lookup which writes no count reads as no choices.
    uint32_t count = 0;
    CompositeGetAppearanceCount(type, campaignIndex, profession, &count);
    return count;
}

// The positions of a colour list that a random look may take, at most
// max; the flag of position i is the table's flag i.
uint32_t RandomCandidates(const uint32_t* (*flags)(uint32_t), uint32_t count, uint32_t* out, uint32_t max) {
    // For flags 1, 0, 1 the result is out = {0, 2} and a count of 2, so a draw among the
    // candidates still yields a position in the full colour list.
    uint32_t n = 0;
    for (uint32_t i = 0; i < count && n < max; ++i)
        if (*flags(i) & 1)
            out[n++] = i;
    return n;
}

// The size of the candidate arrays in CrRandomAppearance and also the limit passed to
// RandomCandidates; the two must stay equal, or the fill could run past the arrays.
constexpr uint32_t CR_COLOR_CANDIDATES = 32;

}  // namespace

CrContext::CrContext(uint32_t sceneFrame) : m_sceneFrame(sceneFrame) {
    PrefSetFlag(CR_PREF_FLAG_13, 1);
    PrefSetFlag(CR_PREF_FLAG_15, 0);
    PrefSetFlag(CR_PREF_FLAG_16, 0);
    // The first draw of the constructor, followed by those for the words and then the dye. With a
    // seeded generator, moving a draw changes everything after it.
    m_sex = RandomUnsigned() & 1;
    TextSetPlayerFemale(m_sex == 1);
    // m_words has no initializer, so this loop is what fills it. It covers profession 0 and
    // combinations without a look too, whose words become 0.
    for (uint32_t campaignIndex = 0; campaignIndex < CR_CAMPAIGN_INDICES; ++campaignIndex)
        for (uint32_t sex = 0; sex < CR_SEXES; ++sex)
            for (uint32_t profession = 0; profession < CR_PROFESSIONS; ++profession)
                m_words[CrWordIndex(campaignIndex, sex, profession)] =
                    CrRandomAppearance(campaignIndex, profession, sex);
    // Drawn once outside the loop, so all slots start in the same colour.
    const uint32_t dye = CrRandomDyeColor();
    for (CrSlotRecord& slot : m_slots)
        slot.color = dye;
}

// ---- queries

uint32_t CrContextGetWord(const CrContext* context) {
    return CrContextGetWordForSex(context, context->m_sex);
}

uint32_t CrContextGetWordForSex(const CrContext* context, uint32_t sex) {
    return context->m_words[CrWordIndex(context->m_campaignIndex, sex, context->m_profession)];
}

uint32_t CrContextGetAppearance(const CrContext* context, uint32_t kind) {
    ASSERT_TEXT(kind < CHAR_APPEARANCE_SLOTS, "property < CHAR_APPEARANCES");
    return CharCliAppearanceGetSlot(kind, CrContextGetWord(context));
}

uint32_t CrContextGetRace(const CrContext* context) {
    return context->m_campaignIndex;
}

uint32_t CrContextGetSex(const CrContext* context) {
    return context->m_sex;
}

uint32_t CrContextGetProfession(const CrContext* context) {
    return context->m_profession;
}

uint32_t CrContextGetChapter(const CrContext* context) {
    return context->m_campaign;
}

uint32_t CrContextGetState(const CrContext* context) {
    return context->m_state;
}

uint32_t CrContextGetSceneFrame(const CrContext* context) {
    return context->m_sceneFrame;
}

bool CrContextIsPvp(const CrContext* context) {
    return (context->m_displayFlags & CR_FLAG_PVP) != 0;
}

uint32_t CrContextTestFlags(const CrContext* context, uint32_t mask) {
    return context->m_displayFlags & mask;
}

uint32_t CrContextGetSlotColor(const CrContext* context, uint32_t slot) {
    CheckSlot(slot);
    return context->m_slots[slot].color;
}

// The slot and the inventory are tested before the inventory is fetched. An item that the
// inventory holds but does not show counts as none.
uint32_t CrContextGetEquippedItem(const CrContext*, uint32_t slot) {
    const uint32_t equipSlot = CrContextSlotToEquipSlot(slot);
    if (equipSlot >= ITEM_EQUIP_SLOTS || !ItemCliHasPlayerInventory())
        return 0;
    bool shown = false;
    const uint32_t item = ItemCliGetEquippedItem(ItemCliGetPlayerInventory(), equipSlot, &shown);
    return shown ? item : 0;
}

uint32_t CrContextSlotToEquipSlot(uint32_t slot) {
    CheckSlot(slot);
    return CR_EQUIP_SLOT[slot];
}

bool CrContextIsSlotBusy(const CrContext* context, uint32_t slot) {
    CheckSlot(slot);
    // With m_pending 0b001 and m_awaiting 0b100, slots 0 and 2 are busy and slot 1 is not.
    return ((context->m_pending | context->m_awaiting) >> slot) & 1;
}

bool CrContextIsProfessionAvailable(const CrContext* context, uint32_t profession) {
    const uint32_t chapter = ConstCharGetProfessionChapter(profession);
    // Chapter 0 marks a profession open to every campaign. Before a campaign is chosen m_campaign
    // is 0 as well, so only those professions pass.
    return chapter == 0 || chapter == context->m_campaign;
}

// m_awaiting and m_creating do not count. A slot can still show as busy while the record is ready,
// for example when an item belonging to no slot has ended the request. Any new condition here must
// change only under a CReadyWatch, or CR_MSG_READY is missed.
bool CrContextIsReady(const CrContext* context) {
    return context->m_nameValid && !context->m_netRequestPending && !context->m_pending &&
           context->m_pendingProfession == CR_PROFESSION_NONE;
}

// ---- changes

void CrContextSetState(CrContext* context, uint32_t state) {
    // CREATE_STATES is only the starting value; once a step is set, there is no way back to it.
    ASSERT_TEXT(state < CREATE_STATES, "state < CREATE_STATES");
    if (context->m_state == state)
        return;
    context->m_state = state;
    if (state == CREATE_STATE_PROFESSION)
        PlayTheme(context->m_profession);
    CrBroadcast(CR_MSG_STATE);
}

// Choosing the mode sends the wizard back to its first step. CR_MSG_STATE goes out only if it was
// on another step, and the flag change itself brings no CR_MSG_FLAGS.
void CrContextSetPvp(CrContext* context, bool pvp) {
    context->m_displayFlags = pvp ? context->m_displayFlags | CR_FLAG_PVP : context->m_displayFlags & ~CR_FLAG_PVP;
    PrefSetFlag(CR_PREF_FLAG_PVP, pvp);
    if (context->m_state == CREATE_STATE_CHAPTER_SELECTION)
        return;
    context->m_state = CREATE_STATE_CHAPTER_SELECTION;
    CrBroadcast(CR_MSG_STATE);
}

void CrContextSetChapter(CrContext* context, uint32_t campaign) {
    ASSERT_TEXT(campaign != 4, "chapter != CHAPTER_4");
    ASSERT_TEXT(campaign <= CR_CAMPAIGN_INDICES, "chapter < CHAPTERS");
    context->m_campaign = campaign;
    // Campaign 0 means no choice: m_campaignIndex keeps its last value, so the current word stays
    // valid and remains selected.
    if (campaign) {
        context->m_campaignIndex = campaign - 1;
        uint32_t& word = CurrentWord(context);
        // A combination without a look has the word 0, which reads as race 0. Stamping the race
        // matters because CrContextSetAppearance takes the campaign index from the word.
        word = WithKind(word, CHAR_APPEARANCE_RACE, context->m_campaignIndex);
    }
    {
        // The inner scope ends before the last broadcast, so a change of readiness is announced
        // ahead of CR_MSG_CHAPTER.
        CReadyWatch watch(context);
        if (!campaign) {
            // Drops only a profession that still waits; a request already in flight stays open
            // until its answer.
            context->m_pendingProfession = CR_PROFESSION_NONE;
        } else {
            // Only a profession the campaign itself introduces is kept; the
            // profession page selects its first card on every campaign
            // change.
            const uint32_t profession =
                ConstCharGetProfessionChapter(context->m_profession) == campaign ? context->m_profession : 1;
            // Profession 7 is kept for campaign 2, while 9 becomes 1 there. m_profession itself
            // changes only when the answer reaches CrContextOnProfession.
            AskProfession(context, profession);
        }
    }
    CrBroadcast(CR_MSG_CHAPTER, campaign);
}

void CrContextSetSex(CrContext* context, uint32_t sex) {
    ASSERT_TEXT(sex < CR_SEXES, "sex < CHAR_APPEARANCE_SEXES");
    if (context->m_sex == sex)
        return;
    // This alone switches the current word to the other sex's look; nothing is copied between the
    // two and nothing is sent.
    context->m_sex = sex;
    TextSetPlayerFemale(sex == 1);
    CrBroadcast(CR_MSG_SEX);
}

// The index is a picker position, not the stored value. With 9 and 7 faces in the two earlier
// campaigns, position 2 of campaign index 2 is stored as 18. The change stays in the record and
// sends no request.
void CrContextSetAppearance(CrContext* context, uint32_t kind, uint32_t index) {
    ASSERT_TEXT(kind != CHAR_APPEARANCE_PROFESSION, "property != CHAR_APPEARANCE_PROFESSION");
    ASSERT_TEXT(kind != CHAR_APPEARANCE_SEX, "property != CHAR_APPEARANCE_SEX");
    ASSERT_TEXT(kind != CHAR_APPEARANCE_RACE, "property != CHAR_APPEARANCE_RACE");
    ASSERT_TEXT(kind < CHAR_APPEARANCE_SLOTS, "property < CHAR_APPEARANCES");
    uint32_t& word = CurrentWord(context);
    const uint32_t campaignIndex = CharCliAppearanceGetSlot(CHAR_APPEARANCE_RACE, word);
    const uint32_t value =
        CrAppearanceIndexToValue(kind, index, campaignIndex, context->m_sex, context->m_profession);
    const uint32_t changed = WithKind(word, kind, value);
    if (changed == word)
        return;
    word = changed;
    CrBroadcast(CR_MSG_APPEARANCE, kind);
}

void CrContextSetSlotColor(CrContext* context, uint32_t slot, uint32_t color) {
    CheckSlot(slot);
    ASSERT_TEXT(color < ITEM_COLORS, "color < ITEM_COLORS");
    if (context->m_slots[slot].color == color)
        return;
    // Stored before scheduling, because SendSlot reads the colour from the record. The colour has
    // no part in readiness, so the watch may start after it.
    context->m_slots[slot].color = color;
    CReadyWatch watch(context);
    ScheduleSlot(context, slot);
}

// Setting CR_FLAG_PVP this way would skip the preference and the return to the first step that
// CrContextSetPvp performs.
void CrContextSetFlags(CrContext* context, uint32_t mask) {
    const uint32_t flags = context->m_displayFlags | mask;
    if (flags == context->m_displayFlags)
        return;
    context->m_displayFlags = flags;
    CrBroadcast(CR_MSG_FLAGS);
}

void CrContextClearFlags(CrContext* context, uint32_t mask) {
    const uint32_t flags = context->m_displayFlags & ~mask;
    if (flags == context->m_displayFlags)
        return;
    context->m_displayFlags = flags;
    CrBroadcast(CR_MSG_FLAGS);
}

void CrContextSetNameValid(CrContext* context, bool valid) {
    CReadyWatch watch(context);
    context->m_nameValid = valid;
}

void CrContextSetCreating(CrContext* context) {
    // Nothing in the record resets this. Changes made afterwards are still stored and marked as
    // waiting, but CrContextUpdate returns before sending them, so readiness stays false once one
    // waits.
    context->m_creating = 1;
}

void CrContextRequestProfession(CrContext* context, uint32_t profession) {
    ASSERT(profession && profession < CR_PROFESSIONS);
    CReadyWatch watch(context);
    if (context->m_creating || context->m_netRequestPending ||
        !Elapsed(context->m_lastProfessionTime, CR_PROFESSION_DELAY_MS)) {
        // The newest request replaces the one waiting and restarts the delay: 3 asked for, then 4
        // ten milliseconds later, sends only 4, at least 50 ms after the second call.
        context->m_pendingProfession = profession;
        context->m_lastProfessionTime = TimeGetMs();
        return;
    }
    SendProfession(context, profession);
}

void CrContextOnProfession(CrContext* context, uint32_t profession) {
    if (!profession || profession >= CR_PROFESSIONS) {
        // Returns before EndRequest, so a rejected answer leaves the request open.
        LogMsg(2, "CrContextOnProfession: profession %u of the character being made ignored", profession);
        return;
    }
    // Set before anything is announced, because listeners that read the current word reach it
    // through this field.
    context->m_profession = profession;
    {
        CReadyWatch watch(context);
        EndRequest(context);
    }
    if (context->m_state == CREATE_STATE_PROFESSION)
        PlayTheme(profession);
    CrBroadcast(CR_MSG_PROFESSION);
    // Another profession selects another word, so the profession kind of the current word has
    // changed too.
    CrBroadcast(CR_MSG_APPEARANCE, CHAR_APPEARANCE_PROFESSION);
}

void CrContextOnItemAdded(CrContext* context, uint32_t item) {
    // Tested before the equip slot is looked up. An unknown item leaves the request open.
    if (!ItemCliValidate(item)) {
        LogMsg(2, "CrContextOnItemAdded: unknown item %u ignored", item);
        return;
    }
    CReadyWatch watch(context);
    UiIconForget(item);
    const uint32_t equipSlot = ItemCliGetItemEquipSlot(item);
    for (uint32_t slot = 0; slot < EQUIPMENT_SLOTS; ++slot) {
        // The second test keeps an item without an equip slot from matching creation slots 7 and
        // 8, whose table entry is ITEM_EQUIP_SLOTS as well.
        if (CR_EQUIP_SLOT[slot] != equipSlot || equipSlot >= ITEM_EQUIP_SLOTS)
            continue;
        context->m_slotItems[slot] = item;
        context->m_awaiting &= ~(1u << slot);
        CrBroadcast(CR_MSG_ITEM, slot);
        break;
    }
    // Reached for every known item, whether or not it matched a slot. Coming after the loop, it
    // puts CR_MSG_ITEM ahead of any CR_MSG_READY, which the watch sends on return.
    EndRequest(context);
}

void CrContextOnItemRemoved(CrContext* context, uint32_t item) {
    // The item client may have let the item go already: only its id is
    // compared.
    CReadyWatch watch(context);
    UiIconForget(item);
    // Item 0 skips the loop, since it would otherwise match the first empty slot. The request is
    // still ended below.
    for (uint32_t slot = 0; item && slot < EQUIPMENT_SLOTS; ++slot) {
        if (context->m_slotItems[slot] != item)
            continue;
        context->m_slotItems[slot] = 0;
        context->m_awaiting &= ~(1u << slot);
        CrBroadcast(CR_MSG_ITEM, slot);
        break;
    }
    EndRequest(context);
}

// Sends at most one waiting change per call, a profession before any colour.
void CrContextUpdate(CrContext* context) {
    if (context->m_creating || context->m_netRequestPending)
        return;
    CReadyWatch watch(context);
    if (context->m_pendingProfession != CR_PROFESSION_NONE &&
        Elapsed(context->m_lastProfessionTime, CR_PROFESSION_DELAY_MS)) {
        SendProfession(context, context->m_pendingProfession);
        // The request just begun blocks all others; going on to a colour would trip the assertion
        // in BeginRequest.
        return;
    }
    if (!context->m_pending || !Elapsed(context->m_lastColorTime, CR_COLOR_DELAY_MS))
        return;
    for (uint32_t slot = 0; slot < EQUIPMENT_SLOTS; ++slot) {
        if ((context->m_pending >> slot) & 1) {
            // The lowest waiting slot goes first and SendSlot restarts the colour clock. With
            // slots 1 and 3 waiting, 1 goes now and 3 needs both an answer and another 500 ms.
            SendSlot(context, slot);
            return;
        }
    }
}

// ---- appearance values

uint32_t CrRandomAppearance(uint32_t campaignIndex, uint32_t profession, uint32_t sex) {
    // Takes the profession before the sex, while CrAppearanceCount takes the sex first. All are
    // plain integers, so the compiler does not catch a swap.
    ASSERT_TEXT(campaignIndex < CR_CAMPAIGN_INDICES, "race < CHAR_APPEARANCE_RACES");
    ASSERT_TEXT(sex < CR_SEXES, "sex < CHAR_APPEARANCE_SEXES");
    ASSERT_TEXT(profession < CR_PROFESSIONS, "profession < CHAR_PROFESSIONS");
    const uint32_t faces = CompositeCount(FaceType(sex), campaignIndex, profession);
    const uint32_t styles = CompositeCount(HairType(sex), campaignIndex, profession);
    uint32_t hairCount = 0, skinCount = 0;
    ConstColorHairGet(campaignIndex, sex, profession, &hairCount);
    ConstColorSkinGet(campaignIndex, sex, profession, &skinCount);
    uint32_t hair[CR_COLOR_CANDIDATES], skin[CR_COLOR_CANDIDATES];
    const uint32_t hairs = RandomCandidates(ConstColorHairGetFlags, hairCount, hair, CR_COLOR_CANDIDATES);
    const uint32_t skins = RandomCandidates(ConstColorSkinGetFlags, skinCount, skin, CR_COLOR_CANDIDATES);
    // Leaves before the first draw, which avoids a division by zero below and leaves the random
    // sequence untouched.
    if (!faces || !styles || !hairs || !skins)
        return 0;
    // Each draw has its own statement to fix the order: face, hair style, hair colour, skin
    // colour, body. Inside one expression the order of the calls would not be guaranteed.
    const uint32_t face = RandomUnsigned() % faces;
    const uint32_t style = RandomUnsigned() % styles;
    // The draw picks a candidate, and the candidate is a list position: with candidates {0, 8}, a
    // draw of 5 gives 5 % 2 = 1 and so position 8.
    const uint32_t hairColor = hair[RandomUnsigned() % hairs];
    const uint32_t skinColor = skin[RandomUnsigned() % skins];
    // Ranges from -8 to 7 and is stored as four two's complement bits: a draw of 3 gives -5, which
    // reads back as 11.
    const int32_t body = int32_t(RandomUnsigned() & 15) - 8;
    const auto value = [&](uint32_t kind, uint32_t index) {
        return CrAppearanceIndexToValue(kind, index, campaignIndex, sex, profession);
    };
    return CharCliAppearanceSetSlot(CHAR_APPEARANCE_BODY, uint32_t(body)) |
           CharCliAppearanceSetSlot(CHAR_APPEARANCE_SKIN_COLOR, value(CHAR_APPEARANCE_SKIN_COLOR, skinColor)) |
           CharCliAppearanceSetSlot(CHAR_APPEARANCE_HAIR_COLOR, value(CHAR_APPEARANCE_HAIR_COLOR, hairColor)) |
           CharCliAppearanceSetSlot(CHAR_APPEARANCE_HAIR_STYLE, value(CHAR_APPEARANCE_HAIR_STYLE, style)) |
           CharCliAppearanceSetSlot(CHAR_APPEARANCE_FACE, value(CHAR_APPEARANCE_FACE, face)) |
           CharCliAppearanceSetSlot(CHAR_APPEARANCE_RACE, campaignIndex) |
           CharCliAppearanceSetSlot(CHAR_APPEARANCE_PROFESSION, profession) |
           CharCliAppearanceSetSlot(CHAR_APPEARANCE_SEX, sex);
}

uint32_t CrRandomDyeColor() {
    uint32_t count = 0;
    // The list ends at its first 0, so 0 is never drawn as a dye.
    while (ConstItemColorGetChoice(count))
        ++count;
    ASSERT(count);
    return ConstItemColorGetChoice(RandomUnsigned() % count);
}

uint32_t CrAppearanceCount(uint32_t campaignIndex, uint32_t sex, uint32_t profession, uint32_t kind) {
    uint32_t count = 0;
    switch (kind) {
        case CHAR_APPEARANCE_FACE:
            return CompositeCount(FaceType(sex), campaignIndex, profession);
        case CHAR_APPEARANCE_HAIR_STYLE:
            return CompositeCount(HairType(sex), campaignIndex, profession);
        case CHAR_APPEARANCE_HAIR_COLOR:
            ConstColorHairGet(campaignIndex, sex, profession, &count);
            return count;
        case CHAR_APPEARANCE_SKIN_COLOR:
            ConstColorSkinGet(campaignIndex, sex, profession, &count);
            return count;
        default:
            return 0;
    }
}

uint32_t CrAppearanceIndexToValue(uint32_t kind, uint32_t index, uint32_t campaignIndex, uint32_t sex,
                                  uint32_t profession) {
    // The first campaign's positions are already the stored values.
    if (campaignIndex == 0)
        return index;
    switch (kind) {
        case CHAR_APPEARANCE_FACE: {
            // The faces of the three campaigns follow one another.
            uint32_t value = index;
            for (uint32_t earlier = 0; earlier < campaignIndex; ++earlier)
                value += ConstCharGetAppearanceCount(CHAR_APPEARANCE_FACE, earlier, profession, sex);
            return value;
        }
        case CHAR_APPEARANCE_HAIR_STYLE:
            return ConstCharAppearance2ToGlobal(index, campaignIndex, profession, sex);
        case CHAR_APPEARANCE_HAIR_COLOR:
            return ConstCharAppearance1ToGlobal(index, campaignIndex, profession);
        case CHAR_APPEARANCE_SKIN_COLOR:
            return ConstCharAppearance7ToGlobal(index, campaignIndex, profession);
        default:
            return index;
    }
}

uint32_t CrAppearanceValueToIndex(uint32_t kind, uint32_t value, uint32_t campaignIndex, uint32_t sex,
                                  uint32_t profession) {
    switch (kind) {
        case CHAR_APPEARANCE_FACE: {
            uint32_t first = 0;
            // Searches all campaigns rather than using campaignIndex. With 9, 7 and 8 faces, 18
            // lies past 9 and 16 but below 24, giving 18 - 16 = 2, while 30 lies past all of them
            // and comes back unchanged.
            for (uint32_t index = 0; index < CR_CAMPAIGN_INDICES; ++index) {
                const uint32_t count = ConstCharGetAppearanceCount(CHAR_APPEARANCE_FACE, index, profession, sex);
                if (value < first + count)
                    return value - first;
                first += count;
            }
            return value;
        }
        case CHAR_APPEARANCE_HAIR_STYLE:
        case CHAR_APPEARANCE_HAIR_COLOR:
        case CHAR_APPEARANCE_SKIN_COLOR: {
            if (campaignIndex == 0 && kind != CHAR_APPEARANCE_HAIR_STYLE)
                return value;
            const uint32_t count = ConstCharGetAppearanceCount(kind, campaignIndex, profession, sex);
            // Inverts the forward map by trying each position. Where two positions share a value
            // the lowest wins, so the way back may not return the position first used.
            for (uint32_t index = 0; index < count; ++index)
                if (CrAppearanceIndexToValue(kind, index, campaignIndex, sex, profession) == value)
                    return index;
            // A value that no position has is returned as it is, so a caller must compare the
            // result with the count to tell the two apart.
            return value;
        }
        default:
            return value;
    }
}
