/*
 * Checks and carries out item actions through the item and character clients, and handles the
 * messages of two small dialogs. The split dialog keeps its item as the frame's user value and a
 * {bag, slot} pair in a map keyed by frame, which lives from create to destroy. Messages the
 * dialogs don't finish themselves go on to GmWindowRecord.
 */
#include "qv/ui/game/gmitemhelpers.h"

#include <map>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "qv/char/charcli.h"
#include "qv/char/charhero.h"
#include "qv/char/charreq.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemmsg.h"
#include "qv/ui/game/gmwindow.h"
#include "qv/ui/uistart.h"

namespace gmitemhelpers {

constexpr uint32_t SOUND_USE = 91608;

struct SplitSlot {
    uint32_t bag = 0, slot = 0;
};
// The {bag, slot} each open split dialog keeps for its owner.
std::map<uint32_t, SplitSlot> s_splitSlots;

}  // namespace gmitemhelpers

void GmItemUseOnAgent(uint32_t item, uint32_t agent) {
    ASSERT_TEXT(item, "sourceItemId");
    ASSERT_TEXT(agent, "targetAgentId");
    // The sound comes before the agent is looked up, so it plays even when the agent is neither
    // the controlled character nor a hero and no item is used.
    UiPlaySoundFile(gmitemhelpers::SOUND_USE);
    if (agent == CharCliAgentGetControlled())
        CharCliUseItem(item);
    else if (CharCliHeroGetByAgent(agent))
        CharCliUseItemOnAgent(agent, item);
}

void GmItemMoveToBag(uint32_t item, uint32_t quantity, int32_t bagSlot, uint32_t slot) {
    ASSERT_TEXT(item && ItemCliValidate(item), "ItemCliValidate(sourceItemId)");
    ASSERT_TEXT(quantity, "quantity");
    // The limit is cast to signed so that -1 passes; as unsigned it would be the largest value.
    ASSERT_TEXT(bagSlot < int32_t(ITEM_BAG_SLOTS), "targetBag < ITEM_BAG_SLOTS");
    uint32_t ownBagSlot = ITEM_BAG_SLOT_NONE, count = 0;
    ItemCliGetItemBagInfo(item, &ownBagSlot, &count);
    if (ownBagSlot != ITEM_BAG_SLOT_NONE && count)
        return;  // a bag in use stays where it is
    if (ItemCliGetItemEquipSlot(item) != ITEM_EQUIP_SLOTS) {
        LogMsg(1, "GmItem: taking item %u off into a bag is not built yet", item);
        return;
    }
    // A bag in a bag slot gets here only with a count of 0 and ignores the quantity. Otherwise 5
    // of a stack of 5 moves the stack, and 3 of 5 takes the call with a count.
    if (ownBagSlot != ITEM_BAG_SLOT_NONE)
        ItemCliMoveBagItem(item, bagSlot, slot);
    else if (quantity == ItemCliGetItemQuantity(item))
        ItemCliMoveItem(item, bagSlot, slot);
    else
        ItemCliMoveItemQuantity(item, quantity, bagSlot, slot);
}

int GmItemSplitProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmitemhelpers;
    switch (hdr->msgId) {
        case FRAME_MSG_CREATE: {
            const auto* create = static_cast<const FrameMsgCreate*>(msg);
            const auto* param = create ? static_cast<const GmItemSplitParam*>(create->createParam) : nullptr;
            ASSERT_TEXT(param && param->item, "param->itemId");
            FrameSetUserData(hdr->frameId, param->item);
            // Until the owner stores a pair, a read gives {0, 0}.
            s_splitSlots[hdr->frameId] = {};
            break;
        }
        case FRAME_MSG_DESTROY:
            s_splitSlots.erase(hdr->frameId);
            break;
        case GM_ITEM_SPLIT_MSG_SET_SLOT:
            if (const auto* words = static_cast<const uint32_t*>(msg))
                s_splitSlots[hdr->frameId] = {words[0], words[1]};
            // The two slot messages end in the default handling; create and destroy leave the
            // switch and reach GmWindowRecord too.
            return FrameDefProc(hdr, msg, out);
        case GM_ITEM_SPLIT_MSG_GET_SLOT: {
            ASSERT_TEXT(out, "inventorySlot");
            const SplitSlot& kept = s_splitSlots[hdr->frameId];
            auto* words = static_cast<uint32_t*>(out);
            words[0] = kept.bag;
            words[1] = kept.slot;
            return FrameDefProc(hdr, msg, out);
        }
        default:
            break;
    }
    return GmWindowRecord(GmItemSplitProc, hdr, msg, out);
}

int GmGoldDropProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return GmWindowRecord(GmGoldDropProc, hdr, msg, out);
}
