// The character-creation kind page: a control instance (CUiCtlInstance)
// that builds its children on creation, greys the cards whose kind the
// account may not create (their textures adjusted before they are drawn),
// focuses the first card that is available, and answers its children:
// the carousel's raise (6) fades a greyed card's restriction text in or
// out, its double-click choice (7) and Next confirm the carousel's chosen
// card to the parent, Back hands the page back.
#include "qv/ui/uicreation.h"

#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/text/text.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uicardsel.h"
#include "qv/ui/uistart.h"

namespace {

constexpr uint32_t TITLE_STYLES = 0x24000;
constexpr uint32_t CARDS_STYLES = FRAME_STYLE_FILL_PARENT;
constexpr uint32_t BACK_STYLES = 0x22000;
constexpr uint32_t NEXT_STYLES = 0x24000;
constexpr uint32_t RESTRICT_STYLES = 0x24000;
constexpr int32_t CARDS_TEXT_STYLE = 9;
constexpr float FADE_SECONDS = 0.5f;
const UiCardSelectParams CARD_PARAMS{0.6f, 0.6f, -0.2f, 0.0f, 1.0f, 4};

// What one card needs: its picture and caption, and the child code, text and frame name of the
// restriction text shown while it is greyed.
struct CardKind {
    uint32_t fileId, captionId, restrictCode, restrictTextId;
    const char16_t* restrictName;
};
// The row number is the card index used by the carousel, m_available and the parent's
// notification, so the rows must stay in the order of UI_CREATION_CARD_WORLD and
// UI_CREATION_CARD_PVP.
const CardKind KINDS[2] = {
    {UI_CREATION_WORLD_FILE_ID, UI_CREATION_TEXT_WORLD, UI_CREATION_CHILD_PVM_RESTRICT,
     UI_CREATION_TEXT_PVM_RESTRICT, u"TxtPvmRestrict"},
    {UI_CREATION_PVP_FILE_ID, UI_CREATION_TEXT_PVP, UI_CREATION_CHILD_PVP_RESTRICT,
     UI_CREATION_TEXT_PVP_RESTRICT, u"TxtPvpRestrict"},
};

char16_t* Coded(uint32_t textId) {
    return const_cast<char16_t*>(TextBuildCodedId(textId));
}


class UiCreationPage : public CUiCtlInstance {
public:
    void OnDrawLayers(const FrameMsgRebuild* msg) override {
        if (msg->layers & 1)
            UiArtAddBackground(m_frameId, &msg->frameRect, 0);
    }
    void OnCreate(const FrameMsgCreate*) override;
    void OnChildNotify(const FrameMsgNotify* msg) override;
    // Each showing restarts the carousel; hiding sends nothing.
    void OnShow(uintptr_t shown) override {
        if (shown)
            FrameSendMsg(Cards(), UI_CARDSEL_MSG_RESTART, nullptr, nullptr);
    }

private:
    uint32_t Cards() const { return FrameGetChild(m_frameId, UI_CREATION_CHILD_CARDS); }
    void OnCardFocus(uint32_t shown, uint32_t index);
    void Confirm();

    // Indexed by card and filled once in OnCreate, so a change of access while the page exists
    // does not reach it.
    bool m_available[2] = {};
};

void UiCreationPage::OnCreate(const FrameMsgCreate*) {
    m_available[UI_CREATION_CARD_WORLD] = MissionCliCanCreateWorldCharacter();
    m_available[UI_CREATION_CARD_PVP] = MissionCliCanCreatePvpCharacter();
    const uint32_t page = m_frameId;
    FrameCreate(page, BACK_STYLES, UI_CREATION_CHILD_BACK, UiCtlBtnProc,
                Coded(UI_CREATION_TEXT_BACK), u"Back");
    FrameCreate(page, NEXT_STYLES, UI_CREATION_CHILD_NEXT, UiCtlBtnProc,
                Coded(UI_CREATION_TEXT_NEXT), u"Next");
    const uint32_t title = FrameCreate(page, TITLE_STYLES, UI_CREATION_CHILD_TITLE, CtlTextProc,
                                       Coded(UI_CREATION_TEXT_TITLE), u"Title");
    FrameSetDepth(title, 1);
    const uint32_t cards = FrameCreate(page, CARDS_STYLES, UI_CREATION_CHILD_CARDS,
                                       UiCardSelectProc, const_cast<UiCardSelectParams*>(&CARD_PARAMS));
    // The carousel fills the page and overlaps the title, so the depths 1 and -1 settle their
    // order.
    FrameSetDepth(cards, -1);
    FrameSetTextStyle(cards, CARDS_TEXT_STYLE);
    for (uint32_t k = 0; k < 2; ++k) {
        HGrMaterial material = UiCardSelectPicture(KINDS[k].fileId, !m_available[k]);
        // The first field is 1 for a card that can be selected. Unavailable cards are added too,
        // which keeps card indices equal to rows of KINDS.
        UiCardSelectAdd add{m_available[k] ? 1u : 0u, material, {0, 0, 1, 1}};
        FrameSendMsg(cards, UI_CARDSEL_MSG_ADD, &add, nullptr);
        // The page gives up its own handle once the add message has returned.
        HandleCloseSafe(material);
        // The caption names its card by index k, so it has to follow the add that creates card k.
        UiCardSelectCaption caption{k, 0, cards, TextBuildCodedId(KINDS[k].captionId)};
        FrameSendMsg(cards, UI_CARDSEL_MSG_SET_CAPTION, &caption, nullptr);
    }
    // The world card wins when both kinds are available. With neither, nothing is selected and
    // Confirm later finds no index. The index travels in the pointer value itself, so card 0 is
    // sent as null.
    if (m_available[UI_CREATION_CARD_WORLD])
        FrameSendMsg(cards, UI_CARDSEL_MSG_SET_SELECTED,
                     reinterpret_cast<void*>(uintptr_t(UI_CREATION_CARD_WORLD)), nullptr);
    else if (m_available[UI_CREATION_CARD_PVP])
        FrameSendMsg(cards, UI_CARDSEL_MSG_SET_SELECTED,
                     reinterpret_cast<void*>(uintptr_t(UI_CREATION_CARD_PVP)), nullptr);
    // The form is applied after the children are created. The restriction texts do not exist yet,
    // which is why OnCardFocus applies it again.
    FrameApplyForm(page, UI_CREATION_FORM);
}

void UiCreationPage::OnChildNotify(const FrameMsgNotify* msg) {
    switch (msg->childCode) {
    case UI_CREATION_CHILD_CARDS: {
        // The note's flag depends on the notification: for a raise it says whether the card rose
        // or fell, for a selection whether it was a double click.
        const auto* note = static_cast<const UiCardSelectNote*>(msg->data);
        if (msg->notifyId == UI_CARDSEL_NOTIFY_RAISED && note)
            OnCardFocus(note->flag, note->index);
        else if (msg->notifyId == UI_CARDSEL_NOTIFY_SELECTED && note && note->flag)
            Confirm();
        break;
    }
    case UI_CREATION_CHILD_BACK:
        if (msg->notifyId == CTLBTN_NOTIFY_CLICKED) {
            const uint32_t page = m_frameId;
            // The page is disabled before the parent hears of it, so it takes no further input.
            // Next leaves the page enabled, since Confirm may find nothing to report.
            FrameEnable(page, 0);
            FrameNotifyParent(page, UI_CREATION_NOTIFY_BACK, nullptr, nullptr);
            UiPlaySoundFile(UI_CREATION_SOUND);
        }
        break;
    case UI_CREATION_CHILD_NEXT:
        if (msg->notifyId == CTLBTN_NOTIFY_CLICKED) {
            Confirm();
            UiPlaySoundFile(UI_CREATION_SOUND);
        }
        break;
    default:
        break;
    }
}

void UiCreationPage::Confirm() {
    // Starting at -1 makes an unanswered message read as no choice.
    int32_t index = -1;
    FrameSendMsg(Cards(), UI_CARDSEL_MSG_GET_SELECTED, nullptr, &index);
    if (index < 0)
        return;  // no kind chosen (none may be created): nothing to ask for
    // The parent must read the data as a number: the world card arrives as a null pointer.
    FrameNotifyParent(m_frameId, UI_CREATION_NOTIFY_CHOSEN,
                      reinterpret_cast<void*>(intptr_t(index)), nullptr);
}

void UiCreationPage::OnCardFocus(uint32_t shown, uint32_t index) {
    // The range check comes first because index is used on two-element arrays. Available cards
    // never get a restriction text.
    if (index > UI_CREATION_CARD_PVP || m_available[index])
        return;
    const CardKind& kind = KINDS[index];
    // Looking the text up by child code means each card creates its text at most once; after
    // fading out it stays as a child for the next raise.
    uint32_t text = FrameGetChild(m_frameId, kind.restrictCode);
    if (shown) {
        const bool created = !text;
        if (created) {
            text = FrameCreate(m_frameId, RESTRICT_STYLES, kind.restrictCode, CtlTextProc,
                               Coded(kind.restrictTextId), kind.restrictName);
            FrameSubclass(text, UiCtlTipProc, 0);
            FrameApplyForm(m_frameId, UI_CREATION_FORM);
        }
        // Only a text just created gets FRAME_FADE_FROM_SOURCE; one that already exists may still
        // be fading out when its card rises again.
        FrameFadeOpacity(text, 0, 1, FADE_SECONDS, created ? uint32_t(FRAME_FADE_FROM_SOURCE) : 0u);
    } else if (text) {
        FrameFadeOpacity(text, 1, 0, FADE_SECONDS, 0);
    }
}

}  // namespace

int UiCreationPageProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return UiCtlInstanceProc<UiCreationPage>(hdr, msg, out);
}
