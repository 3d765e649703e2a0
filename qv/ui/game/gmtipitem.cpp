/*
 * Gives item tool tips their text. Four thin frame procedures pass a kind number to one shared
 * procedure, which answers FRAME_MSG_GET_BASE by composing the item's coded name from the create
 * record and naming UiTipProc as the base with that text as its parameter. Every message then goes
 * on to FrameDefProc. The four share one static string, so a new tip of any kind overwrites the
 * text of the one before.
 */
#include "qv/ui/game/gmtipitem.h"

#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/const/constitem.h"
#include "qv/item/itemcli.h"
#include "qv/ui/controls/uictl.h"

namespace {

constexpr uint32_t TIP_NO_TEXT = 1;

// The base tip copies nothing: the text is kept until it has been built.
std::u16string& TipText() {
    static std::u16string s_text;
    return s_text;
}

int TipProc(uint32_t kind, const CtlMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        const auto* record = static_cast<const uint32_t*>(base->createParam);
        ASSERT_TEXT(record, "msg.createParam");
        // The stack tip's name flags follow its stack size.
        const uint32_t flags = kind == 3 ? record[2] : record[1];
        // A stack differs from an item only in its record, {id, size, flags} against {id, flags},
        // so kind 3 is composed as kind 0.
        TipText() = GmTipItemCompose(kind == 3 ? 0 : kind, record[0], flags);
        *base->baseProc = UiTipProc;
        *base->baseCreateParam = TipText().data();
    }
    return FrameDefProc(hdr, msg, out);
}

}  // namespace

// Only kind 0 uses the flags; kinds 1 and 2 take itemId as a table index.
const char16_t* GmTipItemCompose(uint32_t kind, uint32_t itemId, uint32_t flags) {
    const char16_t* name = nullptr;
    switch (kind) {
    case 0:
        // Item ids come from servers.
        if (ItemCliValidate(itemId))
            ItemCliGetItemName(itemId, flags, 0, 0, &name, nullptr);
        break;
    case 1:
        // The range check must come first, as the index goes straight into the table.
        if (itemId < ITEM_PVP_ITEM_COUNT && ConstItemPvpGet(itemId)->nameTextId)
            name = TextBuildCodedId(ConstItemPvpGet(itemId)->nameTextId);
        break;
    case 2:
        if (itemId < ITEM_PVP_UNLOCK_COUNT && ConstItemPvpGetUnlock(itemId)->textId)
            name = TextBuildCodedId(ConstItemPvpGetUnlock(itemId)->textId);
        break;
    default:
        break;
    }
    // Catches a failed check, an unknown kind and an empty name alike.
    return name && *name ? name : TextBuildCodedId(TIP_NO_TEXT);
}

int GmTipItemProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return TipProc(0, hdr, msg, out);
}
int GmTipItemPvpProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return TipProc(1, hdr, msg, out);
}
int GmTipItemUnlockProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return TipProc(2, hdr, msg, out);
}
int GmTipItemStackProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return TipProc(3, hdr, msg, out);
}
