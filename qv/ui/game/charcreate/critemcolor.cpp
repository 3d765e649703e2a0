// The wizard's colour page and its panels (critemcolor.h).
#include "qv/ui/game/charcreate/critemcolor.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/const/constitem.h"
#include "qv/item/itemcli.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/game/charcreate/charcreate.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/game/controls/gmctlcolorpick.h"
#include "qv/ui/game/controls/gmctlitemimage.h"
#include "qv/ui/uistart.h"

// Frame messages enter through CrItemColorProc for the page and CrItemColorSlotProc for a panel;
// both act on a stored instance and leave other messages to UiCtlInstanceProc. Record state flows
// down: the page reads items and colours from the CrContext and sends them to its panels. Choices
// flow up: a picker or check box notifies its panel, the panel notifies the page, and the page
// writes to the record. A picked colour travels as an index, so page and panels must build the
// same list with CrColorDyes.
static_assert(GM_CTL_COLOR_PICK_NOTIFY_SELECTED == FRAME_NOTIFY_EX);

namespace critemcolor {

const char16_t* const PANEL_NAMES[CR_COLOR_PANELS] = {u"Head", u"Torso", u"Legs", u"Hands", u"Feet"};
const char16_t* const LABEL_NAMES[CR_COLOR_PANELS] = {u"HeadLabel", u"TorsoLabel", u"LegsLabel", u"HandsLabel",
                                                      u"FeetLabel"};
constexpr int32_t LABEL_TEXT_STYLE = 8;
constexpr uint32_t LABEL_COLOR = uint32_t(-5448), LABEL_EFFECTS = 16;
constexpr unsigned ART_VALUE = 7;  // the art's texture operation
constexpr uint32_t PICKER_STYLES = 256, PICKER_PALETTE = 0, PICKER_ROWS = 2;
constexpr GmCtlItemImageCreate ICON_PARAM{2, 0, 0, 0};
constexpr float CHECK_METRICS[3] = {16, 16, 2};

// Packs a plain number into the pointer-sized message argument. The procedures below cast it back
// and do not dereference it.
void* Word(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

// The label's art under its words.
int LabelArtProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_DRAW_BACKGROUND) {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (rebuild->layers & 1) {
            char16_t path[4];
            FileMakeArchivePath(CR_COLOR_LABEL_ART_FILE_ID, 0, path);
            FrameContentAddArt(hdr->frameId, &rebuild->frameRect, path, {256, 64}, {0, 0}, {256, 64}, ART_VALUE, 0,
                               0, nullptr);
        }
    }
    // Background messages are passed on too, so the default handling still runs after the art is
    // added.
    return FrameDefProc(hdr, msg, out);
}

// "ShowHead": the game's button as a check box with a small mark.
int ShowHeadProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE: {
        // The check box style is ORed in, so style bits already set are kept. The panel creates
        // this child with a null parameter; its caption is supplied here instead.
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = UiCtlBtnProc;
        *base->styles |= CTLBTN_STYLE_CHECKBOX;
        *base->baseCreateParam = const_cast<char16_t*>(TextBuildCodedId(CR_COLOR_SHOW_HEAD_TEXT));
        return 0;
    }
    case CTLBTN_MSG_CHECK_METRICS:
        ASSERT_TEXT(out, "out");
        // The sender must provide room for three floats.
        std::copy(std::begin(CHECK_METRICS), std::end(CHECK_METRICS), static_cast<float*>(out));
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// ---- a panel

class CrColorSlot : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override {
        // The create parameter is the slot number itself, so slot 0 arrives as a null pointer and
        // is valid.
        m_slot = uint32_t(reinterpret_cast<uintptr_t>(msg->createParam));
        ASSERT_TEXT(m_slot < EQUIPMENT_SLOTS, "m_slot < EQUIPMENT_SLOTS");
        // This has to come before the picker is created, because the picker's parameters take this
        // array and its count.
        m_dyeCount = CrColorDyes(m_dyes);
        FrameCreate(m_frameId, 0, CR_COLOR_CHILD_ICON, GmCtlItemImageProc, const_cast<GmCtlItemImageCreate*>(&ICON_PARAM),
                    u"ItemIcon");
        FrameSetMouseFlags(Icon(), 0, 0xFFFFFFFF);  // the panel under it takes the mouse
        GmCtlColorPickParams colors{m_dyes, PICKER_PALETTE, 0, m_dyeCount, PICKER_ROWS, -1};
        FrameCreate(m_frameId, PICKER_STYLES, CR_COLOR_CHILD_COLORS, GmCtlColorPickProc, &colors, u"Colors");
        if (m_slot == 0)
            FrameCreate(m_frameId, 0, CR_COLOR_CHILD_SHOW_HEAD, ShowHeadProc, nullptr, u"ShowHead");
        // CrItemColorSlotProc answers this broadcast with SetItem(0), which empties the icon.
        FrameRegisterMsg(m_frameId, UI_MSG_MISSION_DISCONNECT);
    }
    void OnChildNotify(const FrameMsgNotify* msg) override;
    // Turns a colour into its place in the dye list: with the list 9, 2, 3, 4 and so on, colour 4
    // selects index 3. A colour that is not in the list leaves the selection as it was.
    void SetColor(uint32_t color) {
        for (uint32_t i = 0; i < m_dyeCount; ++i)
            if (m_dyes[i] == color) {
                FrameSendMsg(FrameGetChild(m_frameId, CR_COLOR_CHILD_COLORS), GM_CTL_COLOR_PICK_MSG_SELECT, Word(i),
                             nullptr);
                return;
            }
    }
    void SetItem(uint32_t item);
    void Redraw() {
        const uint32_t icon = Icon();
        // The icon is made in OnCreate, so a redraw may be sent only to a panel that has been
        // created.
        ASSERT_TEXT(icon, "itemIcon");
        FrameInvalidate(icon);
    }

private:
    uint32_t Icon() const { return FrameGetChild(m_frameId, CR_COLOR_CHILD_ICON); }

    uint32_t m_slot = 0;
    // Only the first m_dyeCount entries are filled.
    uint32_t m_dyes[CR_COLOR_DYES_MAX] = {};
    uint32_t m_dyeCount = 0;
};

void CrColorSlot::SetItem(uint32_t item) {
    // 0 is the valid "no item" and is not logged. An unknown id becomes 0 here, before the
    // profession lookup below could be asked about it.
    if (item && !ItemCliValidate(item)) {
        LogMsg(2, "CharCreate: unknown item %u on colour slot %u", item, m_slot);
        item = 0;
    }
    GmCtlItemImageItem shown{0, item, 0};
    FrameSendMsg(Icon(), GM_CTL_ITEM_MSG_SET_ITEM, &shown, nullptr);
    const uint32_t colors = FrameGetChild(m_frameId, CR_COLOR_CHILD_COLORS);
    // The helm's own profession decides, not the character's: a profession 3 helm on a profession
    // 9 character keeps its picker, while a profession 9 helm on a profession 3 character hides
    // it. An empty head slot keeps the picker.
    if (m_slot == 0 && item && CrColorIsNoHelmProfession(ItemCliGetItemProfession(item))) {
        FrameShow(colors, 0);
        FrameApplyForm(m_frameId, CR_COLOR_PANEL_FORM_NO_HELM);
    } else {
        // An earlier helm may have hidden the picker, so it is shown again explicitly.
        FrameShow(colors, 1);
        FrameApplyForm(m_frameId, m_slot == 0 ? CR_COLOR_PANEL_FORM_HEAD : CR_COLOR_PANEL_FORM);
    }
    FrameRequestLayout(m_frameId);
}

void CrColorSlot::OnChildNotify(const FrameMsgNotify* msg) {
    if (msg->childCode == CR_COLOR_CHILD_COLORS && msg->notifyId == GM_CTL_COLOR_PICK_NOTIFY_SELECTED) {
        // The pick lives on this stack, so the page has to use it before the notification returns,
        // as CrItemColor::OnChildNotify does.
        CrColorPick pick{m_slot, uint32_t(reinterpret_cast<uintptr_t>(msg->data))};
        FrameNotifyParent(m_frameId, CR_COLOR_NOTIFY_PICKED, &pick, nullptr);
        const uint32_t box = FrameGetChild(m_frameId, CR_COLOR_CHILD_SHOW_HEAD);
        uintptr_t checked = 0;
        // The comma operator fills checked before it is tested. Only an unchecked box is clicked,
        // since a click on a checked one would turn the helm off. Panels other than the head's
        // have no box and skip this.
        if (box && (FrameSendMsg(box, CTLBTN_MSG_GET_CHECKED, nullptr, &checked), !checked))
            FrameSendMsg(box, CTLBTN_MSG_CLICK, nullptr, nullptr);  // its notification follows
        return;
    }
    if (msg->childCode == CR_COLOR_CHILD_SHOW_HEAD &&
        (msg->notifyId == CTLBTN_NOTIFY_CHECKED || msg->notifyId == CTLBTN_NOTIFY_UNCHECKED)) {
        UiPlaySoundFile(CHAR_CREATE_SOUND_FILE_ID);
        // Unchecked travels as 0, which the page sees as null data.
        FrameNotifyParent(m_frameId, CR_COLOR_NOTIFY_SHOW_HELM, Word(msg->notifyId == CTLBTN_NOTIFY_CHECKED),
                          nullptr);
    }
}

// ---- the page

class CrItemColor : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnChildNotify(const FrameMsgNotify* msg) override;
    // The new frame may be a child of a panel, such as its icon, hence the ancestor test. With the
    // mouse on panel 3's icon, panel 3 goes to 1.0 and the others to 0.1; outside the panels all
    // of them dim.
    void OnHover(const FrameMsgHover* msg) {
        for (uint32_t slot = 0; slot < CR_COLOR_PANELS; ++slot) {
            const uint32_t panel = Panel(slot);
            if (!panel)
                continue;
            if (FrameIsAncestorOf(panel, msg->newId))
                FrameFadeOpacity(panel, CR_COLOR_DIM, CR_COLOR_LIT, CR_COLOR_FADE_SECONDS, 0);
            else
                FrameFadeOpacity(panel, CR_COLOR_LIT, CR_COLOR_DIM, CR_COLOR_FADE_SECONDS, 0);
        }
    }
    // Items and colours are not sent again here; the icons are only redrawn.
    void OnSex() {
        for (uint32_t slot = 0; slot < CR_COLOR_PANELS; ++slot)
            Send(slot, CR_COLOR_MSG_REDRAW, 0);
    }
    void OnItem(uint32_t slot) {
        // Higher slots have no panel, and their numbers run into the label codes: slot 5 would
        // address the head's label.
        if (slot >= CR_COLOR_PANELS)
            return;
        // An empty slot sends 0 and so clears the icon, unlike OnProfession. The colour is read
        // from the record again, so the swatch follows the record when the piece arrives.
        Send(slot, CR_COLOR_MSG_SET_ITEM, CrContextGetEquippedItem(m_context, slot));
        Send(slot, CR_COLOR_MSG_SET_COLOR, CrContextGetSlotColor(m_context, slot));
        Send(slot, CR_COLOR_MSG_REDRAW, 0);
    }
    void OnProfession();

private:
    uint32_t Panel(uint32_t slot) const { return FrameGetChild(m_frameId, slot); }
    void Send(uint32_t slot, uint32_t msgId, uintptr_t word) const {
        if (const uint32_t panel = Panel(slot))
            FrameSendMsg(panel, msgId, Word(word), nullptr);
    }
    // Asks about the character's profession, for the page's form; SetItem asks about the helm's.
    bool NoHelm() const { return CrColorIsNoHelmProfession(CrContextGetProfession(m_context)); }
    // Resets a panel to its profession's opening state, whatever the mouse had lit: for profession
    // 6 slot 1 gets 1.0 and the rest 0.1, otherwise slot 0 is the lit one.
    void SetOpacity(uint32_t slot) const {
        const float opacity = slot == CrColorLitSlot(CrContextGetProfession(m_context)) ? CR_COLOR_LIT : CR_COLOR_DIM;
        if (const uint32_t panel = Panel(slot))
            FrameFadeOpacity(panel, opacity, opacity, CR_COLOR_FADE_SECONDS, FRAME_FADE_FROM_SOURCE);
    }
    void ApplyForm() const { FrameApplyForm(m_frameId, NoHelm() ? CR_COLOR_FORM_NO_HELM : CR_COLOR_FORM); }

    // Borrowed from the create parameter and not freed here, so the record must outlive the page.
    CrContext* m_context = nullptr;
};

void CrItemColor::OnCreate(const FrameMsgCreate* msg) {
    ASSERT_TEXT(msg && msg->createParam, "msg.createParam");
    m_context = static_cast<CrContext*>(msg->createParam);
    for (uint32_t slot = 0; slot < CR_COLOR_PANELS; ++slot) {
        const uint32_t panel = FrameCreate(m_frameId, 0, slot, CrItemColorSlotProc, Word(slot), PANEL_NAMES[slot]);
        FrameSubclass(panel, UiCtlTipProc, 0);
        // The offset keeps label codes 5 to 9 apart from panel codes 0 to 4; the legs' label, for
        // slot 2, is child 7.
        const uint32_t label =
            FrameCreate(m_frameId, 0, slot + CR_COLOR_LABEL_CHILD_OFFSET, CtlTextProc,
                        const_cast<char16_t*>(TextBuildCodedId(CR_COLOR_LABEL_TEXTS[slot])), LABEL_NAMES[slot]);
        FrameSetTextStyle(label, LABEL_TEXT_STYLE);
        uint32_t color = LABEL_COLOR;
        // The colour is passed by address, while the effects on the next line travel as the value
        // itself.
        FrameSendMsg(label, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
        FrameSendMsg(label, CTLTEXT_MSG_SET_EFFECTS, Word(LABEL_EFFECTS), nullptr);
        FrameSubclass(label, LabelArtProc, 0);
        // The first fill is done directly, because the page is not yet registered for the record's
        // broadcasts.
        FrameSendMsg(panel, CR_COLOR_MSG_SET_COLOR, Word(CrContextGetSlotColor(m_context, slot)), nullptr);
        FrameSendMsg(panel, CR_COLOR_MSG_SET_ITEM, Word(CrContextGetEquippedItem(m_context, slot)), nullptr);
        SetOpacity(slot);
    }
    for (uint32_t id : {uint32_t(CR_MSG_SEX), uint32_t(CR_MSG_ITEM), uint32_t(CR_MSG_PROFESSION),
                        uint32_t(FRAME_MSG_HOVER)})
        FrameRegisterMsg(m_frameId, id);
    ApplyForm();
}

void CrItemColor::OnChildNotify(const FrameMsgNotify* msg) {
    // Drops whatever the labels send, as their codes start at 5.
    if (msg->childCode >= CR_COLOR_PANELS)
        return;
    if (CrContextGetState(m_context) == CREATE_STATE_BODY)
        UiPlaySoundFile(CHAR_CREATE_SOUND_FILE_ID);
    if (msg->notifyId == CR_COLOR_NOTIFY_SHOW_HELM) {
        // data is the number 1 or 0 here, not a pointer to read through.
        if (msg->data)
            CrContextSetFlags(m_context, CR_FLAG_SHOW_HELM);
        else
            CrContextClearFlags(m_context, CR_FLAG_SHOW_HELM);
    } else if (msg->notifyId == CR_COLOR_NOTIFY_PICKED) {
        const auto* pick = static_cast<const CrColorPick*>(msg->data);
        ASSERT_TEXT(pick && pick->slot < CR_COLOR_PANELS, "pick.slot");
        uint32_t dyes[CR_COLOR_DYES_MAX];
        // The list is rebuilt to turn the index back into a colour: with the list 9, 2, 3 and so
        // on, index 2 stores dye 3.
        const uint32_t count = CrColorDyes(dyes);
        ASSERT_TEXT(pick->index < count, "pick.index");
        CrContextSetSlotColor(m_context, pick->slot, dyes[pick->index]);
    }
}

void CrItemColor::OnProfession() {
    const bool noHelm = NoHelm();
    for (uint32_t slot = 0; slot < CR_COLOR_PANELS; ++slot) {
        const uint32_t panel = Panel(slot);
        if (!panel)
            continue;
        // An empty slot sends nothing, so its panel keeps the previous icon until an item message
        // for that slot arrives.
        if (const uint32_t item = CrContextGetEquippedItem(m_context, slot))
            Send(slot, CR_COLOR_MSG_SET_ITEM, item);
        Send(slot, CR_COLOR_MSG_SET_COLOR, CrContextGetSlotColor(m_context, slot));
        SetOpacity(slot);
        // Runs after SetItem and replaces the form chosen there from the helm's profession with
        // one chosen from the character's. Whether the picker is shown stays as SetItem left it.
        FrameApplyForm(panel, slot ? CR_COLOR_PANEL_FORM : noHelm ? CR_COLOR_PANEL_FORM_NO_HELM : CR_COLOR_PANEL_FORM_HEAD);
        Send(slot, CR_COLOR_MSG_REDRAW, 0);
    }
    ApplyForm();
}

}  // namespace critemcolor

uint32_t CrColorDyes(uint32_t dyes[CR_COLOR_DYES_MAX]) {
    uint32_t count = 0;
    // The bound is tested first, so the table is not asked for an index past the array. Entries
    // beyond the returned count are left untouched.
    while (count < CR_COLOR_DYES_MAX && ConstItemColorGetChoice(count)) {
        dyes[count] = ConstItemColorGetChoice(count);
        ++count;
    }
    return count;
}

bool CrColorIsNoHelmProfession(uint32_t profession) {
    return std::ranges::find(CR_COLOR_NO_HELM_PROFESSIONS, profession) != std::end(CR_COLOR_NO_HELM_PROFESSIONS);
}

uint32_t CrColorLitSlot(uint32_t profession) {
    return profession == CR_COLOR_TORSO_FIRST_PROFESSION ? 1 : 0;
}

int CrItemColorProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // The handlers below need an instance; until one is stored, every message goes to
    // UiCtlInstanceProc.
    if (hdr->param && *hdr->param) {
        auto* page = static_cast<critemcolor::CrItemColor*>(UiCtlInstanceGet(hdr));
        switch (hdr->msgId) {
        case FRAME_MSG_HOVER:
            if (msg)
                page->OnHover(static_cast<const FrameMsgHover*>(msg));
            return 0;
        case CR_MSG_SEX:
            page->OnSex();
            return 0;
        case CR_MSG_ITEM:
            // The argument is the slot number, so a null msg means the head slot and must not be
            // rejected as missing.
            page->OnItem(uint32_t(reinterpret_cast<uintptr_t>(msg)));
            return 0;
        case CR_MSG_PROFESSION:
            page->OnProfession();
            return 0;
        default:
            break;
        }
    }
    return UiCtlInstanceProc<critemcolor::CrItemColor>(hdr, msg, out);
}

int CrItemColorSlotProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->param && *hdr->param) {
        auto* panel = static_cast<critemcolor::CrColorSlot*>(UiCtlInstanceGet(hdr));
        switch (hdr->msgId) {
        case CR_COLOR_MSG_SET_COLOR:
            panel->SetColor(uint32_t(reinterpret_cast<uintptr_t>(msg)));
            return 0;
        case CR_COLOR_MSG_SET_ITEM:
            panel->SetItem(uint32_t(reinterpret_cast<uintptr_t>(msg)));
            return 0;
        case CR_COLOR_MSG_REDRAW:
            panel->Redraw();
            return 0;
        case UI_MSG_MISSION_DISCONNECT:
            // On the head panel this also brings back the picker and the head form, as for any
            // empty slot.
            panel->SetItem(0);
            return 0;
        default:
            break;
        }
    }
    return UiCtlInstanceProc<critemcolor::CrColorSlot>(hdr, msg, out);
}
