// The wizard's campaign, profession, name, camera-help and advertisement
// pages (crpages.h).
#include "qv/ui/game/charcreate/crpages.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlimg.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/text/text.h"
#include "qv/const/constchar.h"
#include "qv/const/constmission.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/game/charcreate/charcreate.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uicardsel.h"
#include "qv/ui/uinamecreator.h"
#include "qv/ui/uistart.h"

// Implements the wizard pages as frame procedures over a shared creation record, which each page
// but the advertisement and the camera help keeps as a plain pointer. The campaign, profession and
// advertisement pages are instance classes, and their procedures intercept a few broadcasts before
// handing the rest to the instance; the name page and the camera help are bare procedures. A
// picked card travels from the card select as a child notification into the record, and the
// record's broadcasts come back to rebuild the profession cards or texts. Children are found by
// code each time, so a rebuilt card select needs no stored id.
static_assert(CR_PAGE_NOTIFY_NEXT == FRAME_NOTIFY_EX);

namespace crpages {

constexpr uint32_t CARDS_STYLES = FRAME_STYLE_FILL_PARENT;
constexpr int32_t CARDS_TEXT_STYLE = 9;
const UiCardSelectParams CHAPTER_CARDS{0.5f, 0.5f, 0.0f, 0.5f, 1.0f, 5};
constexpr float PROFESSION_CARD_WIDTH = 0.33296215f, PROFESSION_CARD_HEIGHT = 1.3f,
                PROFESSION_CENTRE_DEPTH = 0.98899f;
// Two more than the cards the campaign offers: 6 cards with 8 for campaign 1, 8 cards with 10 for
// the others. CHAPTER_CARDS keeps the same margin, 3 cards with 5.
constexpr uint32_t PROFESSION_VISIBLE_FIRST = 8, PROFESSION_VISIBLE = 10;
// Left, top, right and bottom of the part of the picture that is drawn: about 90% of its width and
// 88% of its height. The campaign cards use the whole picture.
constexpr float PROFESSION_UV[4] = {0, 0, 0.8984375f, 0.8769531f};
constexpr uint32_t DESCRIPTION_STYLES = 0x24100, NAME_STYLES = 0x24000;
constexpr int32_t NAME_TEXT_STYLE = 8;
constexpr float DESCRIPTION_Y = 68;
// Indexed by profession - 1. The ids are not in sequence, so they can't be computed: profession 2
// has 428, profession 7 has 426 and profession 9 has 31546.
constexpr uint32_t DESCRIPTION_TEXTS[CR_CARD_PROFESSIONS] = {425, 428, 429, 430, 431, 432, 426, 427, 31546, 31547};
constexpr const char16_t* CHAPTER_FORM = u"CharCreate-Chapter";
constexpr const char16_t* PROFESSION_FORM = u"CharCreate-Profession";

constexpr uint32_t NAME_TEXT = 359, NAME_TEXT_STYLES = 768, NAME_CREATOR_STYLES = 768;
constexpr int32_t NAME_PROMPT_TEXT_STYLE = 7;
// Wraps to 0xFFFFEAB8.
constexpr uint32_t NAME_PROMPT_COLOR = uint32_t(-5448);
constexpr float NAME_GAP = 4;

constexpr uint32_t HELP_TEXT = 438, HELP_TEXT_STYLES = 256, HELP_EFFECTS = 16;
constexpr uint32_t HELP_COLOR = uint32_t(-1);
constexpr float HELP_WIDTH = 64, HELP_HEIGHT = 128;
constexpr const char16_t* HELP_FORM = u"CharCreate-CameraHelp";

constexpr uint32_t ADVERT_IMAGE_STYLES = 128, ADVERT_OK_STYLES = 0x26000, ADVERT_SOON_STYLES = 0x4000;
constexpr uint32_t ADVERT_OK_TEXT = 23, ADVERT_SOON_TEXT = 181, ADVERT_URL = 11;
constexpr uint32_t ADVERT_COLOR = uint32_t(-1);
constexpr int32_t ADVERT_TEXT_STYLE = 8;
constexpr float ADVERT_WIDTH = 1024, ADVERT_HEIGHT = 512, ADVERT_EXTENT_U = 0.7802734f;
constexpr const char16_t* ADVERT_FORM = u"CharCreate-AdVeldrane";

// Drops the const because a creation value is a plain void pointer. Nothing is copied here, so the
// text must stay valid until FrameCreate has returned.
void* CodedParam(const char16_t* coded) {
    return const_cast<char16_t*>(coded);
}

// The page borrows the record and goes on using it in later messages, so the record must outlive
// the page.
CrContext* ContextOf(const FrameMsgCreate* msg) {
    ASSERT_TEXT(msg && msg->createParam, "msg.createParam");
    return static_cast<CrContext*>(msg->createParam);
}

// A new card select as child 0 of the page (the old one destroyed).
uint32_t NewCards(uint32_t page, const UiCardSelectParams& params) {
    // The new card select takes the same child code, so the old one has to go first. Its cards and
    // selection go with it, and callers must add and select again.
    if (const uint32_t old = FrameGetChild(page, CR_PAGE_CHILD_CARDS))
        FrameDestroy(old);
    const uint32_t cards = FrameCreate(page, CARDS_STYLES, CR_PAGE_CHILD_CARDS, UiCardSelectProc,
                                       const_cast<UiCardSelectParams*>(&params), u"Cards");
    FrameSetTextStyle(cards, CARDS_TEXT_STYLE);
    return cards;
}

// Appends a card and then captions it by number, so index must equal the count of cards added
// before this one. A disabled card gets the greyed picture and a zero flag, which makes it
// unselectable.
void AddCard(uint32_t cards, uint32_t index, uint32_t fileId, bool enabled, const float uv[4], uint32_t flags,
             uint32_t labelText) {
    HGrMaterial material = UiCardSelectPicture(fileId, !enabled);
    UiCardSelectAdd add{enabled ? 1u : 0u, material, {uv[0], uv[1], uv[2], uv[3]}};
    FrameSendMsg(cards, UI_CARDSEL_MSG_ADD, &add, nullptr);
    // Ends this function's own hold on the picture once the add message has been handled.
    HandleCloseSafe(material);
    UiCardSelectCaption caption{index, flags, cards, TextBuildCodedId(labelText)};
    FrameSendMsg(cards, UI_CARDSEL_MSG_SET_CAPTION, &caption, nullptr);
}

void Select(uint32_t cards, uint32_t index) {
    // The index travels in the pointer value itself, not behind an address.
    FrameSendMsg(cards, UI_CARDSEL_MSG_SET_SELECTED, reinterpret_cast<void*>(uintptr_t(index)), nullptr);
}

// ---- campaign cards

class CrChapterPage : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override {
        m_context = ContextOf(msg);
        Build();
        FrameRegisterMsg(m_frameId, UI_MSG_MISSION_ACCOUNT_ACCESS);
    }
    void OnChildNotify(const FrameMsgNotify* msg) override;
    void OnShow(uintptr_t shown) override {
        if (shown)
            FrameSendMsg(FrameGetChild(m_frameId, CR_PAGE_CHILD_CARDS), UI_CARDSEL_MSG_RESTART, nullptr, nullptr);
    }
    void Build();

private:
    CrContext* m_context = nullptr;
    uint32_t m_advertIndex = 0;  // the advertisement's creation value points here
};

// Bit c of the mask stands for campaign c and bit 0 is unused, while cards count from 0. A mask of
// 0xA has bits 1 and 3 set: cards 0 and 2 are enabled, card 2 is selected and campaign 3 is set.
// Every rebuild replaces the campaign chosen before.
void CrChapterPage::Build() {
    const uint32_t cards = NewCards(m_frameId, CHAPTER_CARDS);
    const uint32_t mask =
        CrContextIsPvp(m_context) ? MissionCliGetAccountPvpChapters() : MissionCliGetAccountChapters();
    static const float s_uv[4] = {0, 0, 1, 1};
    for (uint32_t chapter = 1; chapter <= CR_CHAPTERS; ++chapter) {
        ASSERT_TEXT(chapter - 1 < std::size(CR_CHAPTER_CARD_FILE_IDS), "chapter - 1 < arrsize(s_chapterTexture)");
        AddCard(cards, chapter - 1, CR_CHAPTER_CARD_FILE_IDS[chapter - 1], (mask >> chapter) & 1, s_uv, 0,
                ConstChapterGetTextId3(chapter));
    }
    const uint32_t selected = CrChapterSelectedCard(mask);
    Select(cards, selected);
    // Sets the campaign directly, without relying on a notification from the selection above. With
    // an empty mask this is campaign 1, although its card is greyed.
    CrContextSetChapter(m_context, selected + 1);
}

void CrChapterPage::OnChildNotify(const FrameMsgNotify* msg) {
    if (msg->childCode != CR_PAGE_CHILD_CARDS)
        return;
    // Here data points to a note, so null is refused. In the other notification data is the card
    // index itself, where null simply means card 0.
    if (msg->notifyId == UI_CARDSEL_NOTIFY_SELECTED && msg->data) {
        const auto* note = static_cast<const UiCardSelectNote*>(msg->data);
        ASSERT_TEXT(note->index < CR_CHAPTERS, "chapter");
        CrContextSetChapter(m_context, note->index + 1);
        // The flag marks an activated card; a plain pick sets the campaign and stays on the page.
        // The campaign is set first, so the next page already finds it.
        if (note->flag)
            FrameNotifyParent(m_frameId, CR_PAGE_NOTIFY_NEXT, nullptr, nullptr);
    } else if (msg->notifyId == UI_CARDSEL_NOTIFY_UNSELECTABLE) {
        // Stored in the page rather than in a local because its address becomes the
        // advertisement's creation value.
        m_advertIndex = uint32_t(reinterpret_cast<uintptr_t>(msg->data));
        // One advertisement at a time: a second greyed card replaces the one that is open.
        if (const uint32_t old = FrameGetChild(m_frameId, CR_CHAPTER_CHILD_ADVERT))
            FrameDestroy(old);
        FrameCreate(m_frameId, 0, CR_CHAPTER_CHILD_ADVERT, CrAdvertisementProc, &m_advertIndex, u"Advertisement");
        // Applied after the creation, so that the form finds the new child.
        FrameApplyForm(m_frameId, CHAPTER_FORM);
    }
}

// ---- profession cards

class CrProfessionPage : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnChildNotify(const FrameMsgNotify* msg) override;
    void OnLanguage(const void* msg) override {
        // The language is the first word of the message. Without a message it stays 0, which hides
        // the name.
        uint32_t language = 0;
        if (msg)
            std::memcpy(&language, msg, sizeof language);
        FrameShow(FrameGetChild(m_frameId, CR_PROFESSION_CHILD_NAME), CrProfessionNameShown(language) ? 1 : 0);
    }
    void OnShow(uintptr_t shown) override {
        if (shown)
            FrameSendMsg(FrameGetChild(m_frameId, CR_PAGE_CHILD_CARDS), UI_CARDSEL_MSG_RESTART, nullptr, nullptr);
    }
    void OnRectChanged(const FrameMsgRectChanged* msg) override;
    void Build();
    void SetTexts();

private:
    CrContext* m_context = nullptr;
    std::vector<uint32_t> m_professions;  // the cards' professions, in card order
};

// The two text children must exist before SetTexts and OnLanguage, which look them up by code. The
// messages are registered last, when the page can answer them.
void CrProfessionPage::OnCreate(const FrameMsgCreate* msg) {
    m_context = ContextOf(msg);
    const uint32_t description =
        FrameCreate(m_frameId, DESCRIPTION_STYLES, CR_PROFESSION_CHILD_DESCRIPTION, CtlTextProc, nullptr);
    FrameSubclass(description, UiCtlTipProc, 0);
    const uint32_t name = FrameCreate(m_frameId, NAME_STYLES, CR_PROFESSION_CHILD_NAME, CtlTextProc, nullptr, u"Name");
    FrameSubclass(name, UiCtlTipProc, 0);
    FrameSetTextStyle(name, NAME_TEXT_STYLE);
    Build();
    SetTexts();
    FrameApplyForm(m_frameId, PROFESSION_FORM);
    const uint32_t language[2] = {TextGetLanguage(), 0};
    // Calls the handler directly with a message of the same shape, so that the name line is right
    // before any language change is broadcast.
    OnLanguage(language);
    for (uint32_t id : {uint32_t(CR_MSG_PROFESSION), uint32_t(CR_MSG_STATE), uint32_t(CR_MSG_SEX), uint32_t(CR_MSG_CHAPTER),
                        uint32_t(FRAME_MSG_LANGUAGE)})
        FrameRegisterMsg(m_frameId, id);
}

void CrProfessionPage::Build() {
    const uint32_t chapter = CrContextGetChapter(m_context);
    const UiCardSelectParams params{PROFESSION_CARD_WIDTH, PROFESSION_CARD_HEIGHT, 0, PROFESSION_CENTRE_DEPTH,
                                    1.0f, chapter == 1 ? PROFESSION_VISIBLE_FIRST : PROFESSION_VISIBLE};
    const uint32_t cards = NewCards(m_frameId, params);
    // Emptied together with the cards, because a card's index is used to look up its profession
    // here.
    m_professions.clear();
    for (uint32_t profession = 1; profession <= CR_CARD_PROFESSIONS; ++profession) {
        if (!CrContextIsProfessionAvailable(m_context, profession))
            continue;
        // The list's size before the push is the new card's index. Skipped professions leave no
        // gap: if 7 and 8 were unavailable, 9 would be card 6.
        AddCard(cards, uint32_t(m_professions.size()), CR_PROFESSION_CARD_FILE_IDS[profession - 1], true,
                PROFESSION_UV, UI_CARDSEL_CAPTION_VERTICAL, ConstCharGetProfessionTextId2(profession));
        m_professions.push_back(profession);
    }
    Select(cards, 0);  // the card of profession 1, which every campaign has
}

void CrProfessionPage::SetTexts() {
    const uint32_t profession = CrContextGetProfession(m_context);
    // Leaves the texts as they are while the record has no profession from 1 to 10; going on would
    // trip the assertion in CrProfessionDescriptionText.
    if (profession < 1 || profession > CR_CARD_PROFESSIONS)
        return;
    // An own copy, since the name is used twice: alone in the name line and nested in the
    // description, which is built by another text call. Profession 8 gives text 427 with its name
    // inside.
    const std::u16string nested(TextBuildCodedId(ConstCharGetProfessionTextId(profession)));
    CtlTextSetCodedText(FrameGetChild(m_frameId, CR_PROFESSION_CHILD_NAME), nested.c_str());
    CtlTextSetCodedText(FrameGetChild(m_frameId, CR_PROFESSION_CHILD_DESCRIPTION),
                        TextBuildCoded(CrProfessionDescriptionText(profession),
                                       {{TEXT_PARAM_CODED1, nested.c_str()}}));
}

void CrProfessionPage::OnChildNotify(const FrameMsgNotify* msg) {
    if (msg->childCode != CR_PAGE_CHILD_CARDS || msg->notifyId != UI_CARDSEL_NOTIFY_SELECTED || !msg->data)
        return;
    const auto* note = static_cast<const UiCardSelectNote*>(msg->data);
    ASSERT_TEXT(note->index < m_professions.size(), "index < m_professions.Count()");
    // Translates the card index through the list, as index + 1 is wrong once a profession has been
    // skipped.
    CrContextRequestProfession(m_context, m_professions[note->index]);
    // Moves on without waiting for the server's answer to the request.
    if (note->flag)
        FrameNotifyParent(m_frameId, CR_PAGE_NOTIFY_NEXT, nullptr, nullptr);
}

void CrProfessionPage::OnRectChanged(const FrameMsgRectChanged* msg) {
    const uint32_t description = FrameGetChild(m_frameId, CR_PROFESSION_CHILD_DESCRIPTION);
    // The rectangle can change before OnCreate has made the description.
    if (!description)
        return;
    // Measured within half the page's width, then centred. On a page 1024 wide the limit is 512,
    // and a text 400 wide lands at x = 312. As y grows upward, DESCRIPTION_Y is the distance from
    // the bottom edge.
    const FrameSize size = FrameCalcSize(description, {msg->clientWidth / 2, msg->clientHeight});
    FrameSetPosition(description, {(msg->clientWidth - size.w) / 2, DESCRIPTION_Y}, size);
}

// ---- advertisement

class CrAdvertisementPage : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnChildNotify(const FrameMsgNotify* msg) override {
        if (msg->childCode == CR_ADVERT_CHILD_OK && msg->notifyId == CTLBTN_NOTIFY_CLICKED)
            FrameDestroy(m_frameId);
    }
};

void CrAdvertisementPage::OnCreate(const FrameMsgCreate* msg) {
    uint32_t index = 0;
    // Reads the index through the pointer during creation and doesn't keep the pointer. Without a
    // creation value the first card's picture is used.
    if (msg && msg->createParam)
        index = *static_cast<const uint32_t*>(msg->createParam);
    const uint32_t id = m_frameId;
    const uint32_t image = FrameCreate(id, ADVERT_IMAGE_STYLES, CR_ADVERT_CHILD_IMAGE, CtlImgProc, nullptr, u"Image");
    FrameCreate(id, ADVERT_OK_STYLES, CR_ADVERT_CHILD_OK, UiCtlBtnProc, CodedParam(TextBuildCodedId(ADVERT_OK_TEXT)),
                u"Ok");
    const uint32_t soon = FrameCreate(id, ADVERT_SOON_STYLES, CR_ADVERT_CHILD_COMING_SOON, CtlTextProc,
                                      CodedParam(TextBuildCodedId(ADVERT_SOON_TEXT)), u"ComingSoon");
    uint32_t color = ADVERT_COLOR;
    FrameSendMsg(soon, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
    FrameSetTextStyle(soon, ADVERT_TEXT_STYLE);
    FrameSetDepth(soon, 1);
    // The creation value is the number itself, not a pointer to it.
    const uint32_t url = FrameCreate(id, 0, CR_ADVERT_CHILD_URL, UiCtlUrlProc,
                                     reinterpret_cast<void*>(uintptr_t(ADVERT_URL)), u"Url");
    FrameSetTextStyle(url, ADVERT_TEXT_STYLE);
    FrameSetDepth(url, 1);
    // The card index is the campaign page's own; a picture per card.
    if (index < CR_CHAPTERS) {
        HGrMaterial material = UiCardSelectPicture(CR_ADVERT_FILE_IDS[index], false);
        // The extent limits the width to 0.7802734 of 1024, about 799, and keeps the full height.
        // An index past the last campaign skips this and leaves the image without a picture.
        CtlImgSetMaterial(image, material, {ADVERT_WIDTH, ADVERT_HEIGHT}, {ADVERT_EXTENT_U, 1}, {0, 0});
        HandleCloseSafe(material);
    }
    FrameApplyForm(id, ADVERT_FORM);
}

}  // namespace crpages

uint32_t CrProfessionDescriptionText(uint32_t profession) {
    ASSERT(profession >= 1 && profession <= CR_CARD_PROFESSIONS);
    return crpages::DESCRIPTION_TEXTS[profession - 1];
}

// Any other language id, 0 included, hides the name.
bool CrProfessionNameShown(uint32_t language) {
    return language == 1 || language == 6 || language == 7 || language == 8;
}

// Later campaigns overwrite earlier ones, and bits outside 1 to 3 are not looked at: 0x16 has bits
// 1, 2 and 4 and gives card 1. An empty mask gives 0 just as campaign 1 alone does, so the result
// doesn't tell whether the card is enabled.
uint32_t CrChapterSelectedCard(uint32_t mask) {
    uint32_t selected = 0;
    for (uint32_t chapter = 1; chapter <= CR_CHAPTERS; ++chapter)
        if ((mask >> chapter) & 1)
            selected = chapter - 1;
    return selected;
}

int CrChapterProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // The frame's parameter holds the page instance; while it is null there is nothing to rebuild,
    // and the message goes to the instance procedure.
    if (hdr->msgId == UI_MSG_MISSION_ACCOUNT_ACCESS && hdr->param && *hdr->param) {
        static_cast<crpages::CrChapterPage*>(UiCtlInstanceGet(hdr))->Build();
        return 0;
    }
    return UiCtlInstanceProc<crpages::CrChapterPage>(hdr, msg, out);
}

int CrProfessionProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // The record's messages are handled here only once the instance exists. A change of sex renews
    // cards and texts, a campaign just the cards, a profession just the texts. Other messages, the
    // language among them, fall through to the instance procedure.
    if (hdr->param && *hdr->param) {
        auto* page = static_cast<crpages::CrProfessionPage*>(UiCtlInstanceGet(hdr));
        switch (hdr->msgId) {
        case CR_MSG_SEX:
            page->Build();
            page->SetTexts();
            return 0;
        case CR_MSG_CHAPTER:
            page->Build();
            return 0;
        case CR_MSG_PROFESSION:
            page->SetTexts();
            return 0;
        case CR_MSG_STATE:
            return 0;
        default:
            break;
        }
    }
    return UiCtlInstanceProc<crpages::CrProfessionPage>(hdr, msg, out);
}

int CrAdvertisementProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return UiCtlInstanceProc<crpages::CrAdvertisementPage>(hdr, msg, out);
}

// ---- the name page

int CrNameProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace crpages;
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    // Puts the page on the art panel by naming it as the base procedure.
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = UiArtPanelProc;
        return 0;
    case FRAME_MSG_CREATE: {
        // This page has no instance object: its frame parameter holds the record pointer itself,
        // so a null record is refused here.
        ASSERT_TEXT(static_cast<const FrameMsgCreate*>(msg)->createParam, "msg.createParam");
        *hdr->param = reinterpret_cast<uintptr_t>(static_cast<const FrameMsgCreate*>(msg)->createParam);
        FrameSubclass(id, CtlDefProc, 0);
        const uint32_t text = FrameCreate(id, NAME_TEXT_STYLES, CR_NAME_CHILD_TEXT, CtlTextProc,
                                          CodedParam(TextBuildCodedId(NAME_TEXT)), u"Text");
        FrameSetTextStyle(text, NAME_PROMPT_TEXT_STYLE);
        uint32_t color = NAME_PROMPT_COLOR;
        FrameSendMsg(text, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
        const uint32_t creator = FrameCreate(id, NAME_CREATOR_STYLES, CR_NAME_CHILD_CREATOR, UiNameCreatorProc,
                                             reinterpret_cast<void*>(uintptr_t(UI_NAME_CREATOR_CHARACTER)),
                                             u"NameCreator");
        // Lets the player type without clicking the edit first.
        FrameSetKeyFocus(creator);
        break;
    }
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* n = static_cast<const FrameMsgNotify*>(msg);
        if (n->childCode == CR_NAME_CHILD_CREATOR && n->notifyId == UI_NAME_CREATOR_NOTIFY_CHANGED && *hdr->param) {
            UiPlaySoundFile(CHAR_CREATE_SOUND_FILE_ID);  // the wizard's click serves as the key's sound
            uint32_t valid = 0;
            // The notification only tells that the name changed, so the verdict is asked for and
            // passed to the record, where it decides whether Create is enabled.
            FrameSendMsg(n->childId, UI_NAME_CREATOR_MSG_IS_VALID, nullptr, &valid);
            CrContextSetNameValid(reinterpret_cast<CrContext*>(*hdr->param), valid != 0);
            return 0;
        }
        break;
    }
    case UI_NAME_CREATOR_MSG_GET_NAME:
        // Passes the question on unchanged, so the asker needs no knowledge of the page's
        // children.
        return FrameSendMsg(FrameGetChild(id, CR_NAME_CHILD_CREATOR), hdr->msgId, msg, out);
    case FRAME_MSG_RECT_CHANGED: {
        const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
        const uint32_t text = FrameGetChild(id, CR_NAME_CHILD_TEXT);
        const uint32_t creator = FrameGetChild(id, CR_NAME_CHILD_CREATOR);
        // The prompt along the top edge, the creator right under it (y
        // grows upward).
        const float w = changed->clientWidth, h = changed->clientHeight;
        // In a client area 200 high with a prompt of 20, the prompt sits at y = 180 and the room
        // below the gap is 176. A creator 50 high then goes to y = 126, its top edge at 176. The
        // clamps keep sizes from going negative or past the page when it is too low.
        const float top = std::min(h, FrameCalcSize(text, {w, h}).h);
        FrameSetPosition(text, {0, h - top}, {w, top});
        const float room = std::max(0.0f, h - top - NAME_GAP);
        const float below = std::min(room, FrameCalcSize(creator, {w, room}).h);
        FrameSetPosition(creator, {0, room - below}, {w, below});
        break;
    }
    case FRAME_MSG_MEASURE: {
        const auto* measure = static_cast<const FrameMsgMeasure*>(msg);
        // Wide enough for the wider child and high enough for both with the gap: 20 and 50 give
        // 74. It has to agree with the placement above.
        const FrameSize a = FrameCalcSize(FrameGetChild(id, CR_NAME_CHILD_TEXT), {measure->availWidth, 0});
        const FrameSize b = FrameCalcSize(FrameGetChild(id, CR_NAME_CHILD_CREATOR), {measure->availWidth, 0});
        *measure->size = {std::max(a.w, b.w), a.h + b.h + NAME_GAP};
        return 0;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// ---- the camera help

int CrCameraHelpProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace crpages;
    if (hdr->msgId == FRAME_MSG_CREATE) {
        const uint32_t id = hdr->frameId;
        const uint32_t text = FrameCreate(id, HELP_TEXT_STYLES, CR_HELP_CHILD_TEXT, CtlTextProc,
                                          CodedParam(TextBuildCodedId(HELP_TEXT)), u"TxtHelp");
        uint32_t color = HELP_COLOR;
        FrameSendMsg(text, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
        FrameSendMsg(text, CTLTEXT_MSG_SET_EFFECTS, reinterpret_cast<void*>(uintptr_t(HELP_EFFECTS)), nullptr);
        HGrMaterial material = UiCardSelectPicture(CR_CAMERA_HELP_FILE_ID, false);
        // The material is needed until the image has been created from this local, hence the close
        // after FrameCreate.
        CtlPicture picture{material, 1, 1, 0, 0, HELP_WIDTH, HELP_HEIGHT};
        FrameCreate(id, 0, CR_HELP_CHILD_IMAGE, CtlImgProc, &picture, u"ImgHelp");
        HandleCloseSafe(material);
        FrameSubclass(id, UiArtPanelProc, 0);
        // Comes last, when both children exist for the form to place. The creation message still
        // goes on to the default procedure below.
        FrameApplyForm(id, HELP_FORM);
    }
    return FrameDefProc(hdr, msg, out);
}
