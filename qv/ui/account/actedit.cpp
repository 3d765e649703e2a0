/*
 * Runs two pieces of the game UI: a paged account edit window and a dialog asking whether skills
 * are described concisely or in full. In the window, the account type or the reset style picks the
 * first state, a choice button records a forward link, and Next opens the web page or moves to
 * that link; each change is followed by a refresh from the static tables. The dialog is a plain
 * procedure that builds its children on creation, measures and places them by one shared order,
 * and turns a click into two stored preferences, a notification and its own destruction.
 */
#include "qv/ui/account/actedit.h"

#include <algorithm>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/const/constskill.h"
#include "qv/net/cli/lscli.h"
#include "qv/pref/pref.h"
#include "qv/ui/account/actpage.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/game/charcreate/charcreate.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/uiinterfacestate.h"
#include "qv/ui/uistart.h"
#include "qv/ui/uiwizbtn.h"

namespace actedit {

constexpr uint32_t WINDOW_STYLES = 0x80;
constexpr uint32_t NOTIFY_DONE = 6;
constexpr float FADE_SECONDS = 0.25f;
constexpr int32_t TEXT_STYLE_TITLE = 8;
constexpr uint32_t NO_LINK = UiInterfaceState::NONE;

// Create parameters are non-const pointers, so the const is cast away here in one place; the text
// must still be treated as read-only.
char16_t* CodedId(uint32_t textId) {
    return const_cast<char16_t*>(TextBuildCodedId(textId));
}

// A button of the game's look with its text and styles.
template <uint32_t TEXT, uint32_t STYLES>
int ButtonProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // The row table holds plain procedure pointers, so text and styles are template arguments and
    // each pairing becomes its own procedure. The styles are or-ed in to keep those the creator
    // gave, while the base procedure and create parameter are replaced.
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = UiCtlBtnProc;
        *base->styles |= STYLES;
        *base->baseCreateParam = CodedId(TEXT);
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}

constexpr uint32_t WIDE_BUTTON = 0x4000 | 0x20000, CHOICE_BUTTON = 0x40000;
// The change button's label is text 33.
// The account type's explanation on the page art.
int ExplainProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE: {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = CtlTextProc;
        *base->baseCreateParam = CodedId(136);
        return 0;
    }
    case FRAME_MSG_CREATED:
        FrameSetTextStyle(hdr->frameId, TEXT_STYLE_TITLE);
        FrameSubclass(hdr->frameId, ActPageBorderProc, 8);
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int HarbekExplainProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = CtlTextMlProc;
        *base->baseCreateParam = CodedId(41047);
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}

// The state must be below 32 for the shift to be defined; the 24 states fit. State 15 gives
// 0x8000.
constexpr uint32_t Bit(uint32_t state) {
    return 1u << state;
}
constexpr uint32_t EVERY = 0xFFFFFFFF;
// Bits 15, 18, 19 and 21, together 0x2C8000: the four states that ActEditStateForAccountType can
// return. A new choice state must also be added to FROM and the links in ChoiceLink, or its
// buttons lead nowhere.
constexpr uint32_t CHOICES = Bit(ACT_EDIT_STATE_DEFAULT) | Bit(ACT_EDIT_STATE_TYPE_9) | Bit(ACT_EDIT_STATE_TYPE_4) |
                             Bit(ACT_EDIT_STATE_TYPE_8);
constexpr uint32_t F = ACT_PAGE_FLAG_FOCUS, E = ACT_PAGE_FLAG_ENABLE_BY_FORWARD;

// A row's index is its child code, so the empty rows hold places: BtnNext is row 10 because
// ACT_EDIT_CHILD_NEXT is 10. Inserting or removing a row shifts the codes of those after it away
// from the enum. The third field is the mask of states the child belongs to, as built by Bit.
const ActEditRow s_rows[ACT_EDIT_PAGE_ROWS] = {
    {},
    {},
    {},
    {u"BottomBar", ActBottomBarProc, EVERY, -1, 0, 0},
    {},
    {},
    {},
    {u"BtnCancel", UiBtnCancelProc, EVERY, 1, 0, 0},
    {u"BtnChange", ButtonProc<33, WIDE_BUTTON>, Bit(ACT_EDIT_STATE_PASSWORD) | Bit(ACT_EDIT_STATE_EMAIL), 1, E, 0},
    {},
    {u"BtnNext", UiBtnNextProc, CHOICES, 1, E, 0},
    {},
    {u"BtnReset", ButtonProc<31, WIDE_BUTTON>, Bit(ACT_EDIT_STATE_RESET), 1, E, 0},
    {ACT_PAGE_TOP_BAR_TEXT, CrTitleProc, EVERY, 1, 0, 0},
    {u"Email", ActEditWebPageProc, Bit(ACT_EDIT_STATE_EMAIL), 1, F, 1},
    {u"Password", ActEditWebPageProc, Bit(ACT_EDIT_STATE_PASSWORD), 1, F, 1},
    {u"PasswordReset", ActEditWebPageProc, Bit(ACT_EDIT_STATE_RESET), 0, F, 1},
    {u"TypeExplainText", ExplainProc, CHOICES, -1, 0, 1},
    {u"TypeAccountNameBtn", ButtonProc<137, CHOICE_BUTTON>, Bit(ACT_EDIT_STATE_DEFAULT), 0, 0, 0},
    {},
    {u"TypePasswordBtn", ButtonProc<140, CHOICE_BUTTON>, CHOICES, 0, 0, 0},
    {u"TypeAddressBtn", ButtonProc<138, CHOICE_BUTTON>, CHOICES, 0, 0, 0},
    {},
    {u"HarbekExplain", HarbekExplainProc, CHOICES, 1, 0, 0},
};

// Titles and forms of the states entered; the others are never current.
struct StateLook {
    uint32_t state, title;
    const char16_t* form;
};
constexpr StateLook LOOKS[] = {
    {ACT_EDIT_STATE_PASSWORD, 146, u"ActEdit-Base"},       {ACT_EDIT_STATE_EMAIL, 148, u"ActEdit-Base"},
    {ACT_EDIT_STATE_RESET, 339, u"ActEdit-Base"},          {ACT_EDIT_STATE_DEFAULT, 149, u"ActEdit-TypeDefault"},
    {ACT_EDIT_STATE_TYPE_9, 151, u"ActEdit-TypeDVCoin"},   {ACT_EDIT_STATE_TYPE_4, 150, u"ActEdit-TypeDVCoin"},
    {ACT_EDIT_STATE_TYPE_8, 153, u"ActEdit-TypeHarbek"},
};
struct Looks {
    uint32_t titles[ACT_EDIT_STATES] = {};
    const char16_t* forms[ACT_EDIT_STATES] = {};
    // Spreads the short list into arrays indexed by state. A state missing from LOOKS keeps title
    // 0 and the base form, so a lookup of any state below ACT_EDIT_STATES finds a usable form
    // name.
    Looks() {
        for (uint32_t s = 0; s < ACT_EDIT_STATES; ++s)
            forms[s] = u"ActEdit-Base";
        for (const StateLook& look : LOOKS) {
            titles[look.state] = look.title;
            forms[look.state] = look.form;
        }
    }
};
// Objects in one source file are constructed in the order they are defined, so s_looks must stay
// ahead of s_table, which is built from its arrays.
const Looks s_looks;
const ActPageTable<ActEditRow> s_table{s_rows, ACT_EDIT_PAGE_ROWS, s_looks.titles, s_looks.forms};

// Where a choice button leads from a choice page (NO_LINK: nowhere).
uint32_t ChoiceLink(uint32_t button, uint32_t state) {
    struct Row {
        uint32_t button, links[4];  // from 15, 18, 19, 21
    };
    constexpr Row ROWS[] = {
        {ACT_EDIT_CHILD_ACCOUNT_NAME, {11, NO_LINK, NO_LINK, NO_LINK}},
        {ACT_EDIT_CHILD_PASSWORD, {3, 7, 6, 3}},
        {ACT_EDIT_CHILD_ADDRESS, {2, 7, 6, 10}},
    };
    // Runs parallel to the columns of links: position k here names the state for links[k]. In
    // state 18, at position 1, the password button gives 7, while in state 21, at position 3, it
    // gives 3.
    constexpr uint32_t FROM[4] = {ACT_EDIT_STATE_DEFAULT, ACT_EDIT_STATE_TYPE_9, ACT_EDIT_STATE_TYPE_4,
                                  ACT_EDIT_STATE_TYPE_8};
    for (const Row& row : ROWS) {
        if (row.button != button)
            continue;
        for (unsigned k = 0; k < std::size(FROM); ++k)
            if (FROM[k] == state)
                return row.links[k];
    }
    // Reached for an unknown button and also for a known button in a state outside FROM, such as a
    // notice page.
    return NO_LINK;
}

// The links that the account management web page serves.
bool OnTheWeb(uint32_t link) {
    // Link 3 is left out of the range because it is the password notice page, a state of this
    // window; 11, the e-mail page, lies above it. Both therefore go through GoForward instead.
    return link == 2 || (link >= 4 && link <= 10);
}

class CActEdit : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate*) override {
        // The reset style wins over the account type: type 8 with it set starts in state 13, not
        // 21.
        const uint32_t state = FrameTestStyles(m_frameId, ACT_EDIT_STYLE_RESET)
                                   ? uint32_t(ACT_EDIT_STATE_RESET)
                                   : ActEditStateForAccountType(GcGetAccountType());
        m_state.SetState(state);
        Refresh();
    }
    void OnChildNotify(const FrameMsgNotify* n) override {
        // Also drops the 70 and 71 that the web notice pages send, so these never change the
        // state.
        if (n->notifyId != NOTIFY_DONE)
            return;
        switch (n->childCode) {
        case ACT_EDIT_CHILD_ACCOUNT_NAME:
        case ACT_EDIT_CHILD_PASSWORD:
        case ACT_EDIT_CHILD_ADDRESS: {
            const uint32_t link = ChoiceLink(n->childCode, m_state.GetCurrent());
            if (link != NO_LINK) {
                // Only records the way on, and a later choice replaces it. The refresh is still
                // needed because Next is enabled by the presence of a forward link.
                m_state.SetForward(link);
                Refresh();
            }
            break;
        }
        case ACT_EDIT_CHILD_NEXT: {
            const uint32_t link = m_state.GetForward();
            // Checked before the state is validated, since these links stand for the web page and
            // not for a page of the window. The state is left alone, so the same page and choice
            // remain and Next can be pressed again. For the default type, the address button gives
            // link 2 and opens the page, while the account name button gives 11 and moves on.
            if (OnTheWeb(link)) {
                UiOpenUrlId(ACT_EDIT_URL_ID);
            } else if (m_state.ValidateState(link)) {
                m_state.GoForward();
                Refresh();
            }
            break;
        }
        case ACT_EDIT_CHILD_CANCEL:
        case 29:
            Close();
            break;
        default:
            break;
        }
    }

private:
    void Refresh() { ActPageRefresh(m_frameId, m_state, s_table); }
    void Close() {
        // The window lives on while it fades, and a second Cancel could still arrive; without this
        // the parent would be told twice.
        if (m_closing)
            return;
        m_closing = true;
        FrameEnable(m_frameId, 0);
        // The fade destroys the frame when it ends, so nothing here destroys it directly. The
        // parent is told at once, not after the quarter second.
        FrameFadeOpacity(m_frameId, 1, 0, FADE_SECONDS, FRAME_FADE_DESTROY);
        FrameNotifyParent(m_frameId, NOTIFY_DONE, nullptr, nullptr);
    }

    UiInterfaceState m_state{ACT_EDIT_STATES};
    bool m_closing = false;
};

constexpr uint32_t WEB_TITLE_TEXT = 97913, WEB_TITLE_STYLES = 0x24000;

class CActEditWebPage : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate*) override {
        const uint32_t page = m_frameId;
        if (const uint32_t title = FrameCreate(page, WEB_TITLE_STYLES, ACT_EDIT_WEB_CHILD_TITLE, CtlTextProc,
                                               CodedId(WEB_TITLE_TEXT), u"Title"))
            FrameSetTextStyle(title, TEXT_STYLE_TITLE);
        FrameSubclass(page, ActPageBorderProc, 9);
        FrameApplyForm(page, u"ActEditWeb");
        FrameNotifyParent(page, ACT_EDIT_WEB_NOTIFY_SHOWN, nullptr, nullptr);
    }
    // Repeats the notification already sent on creation each time the page is shown; hiding sends
    // nothing.
    void OnShow(uintptr_t shown) override {
        if (shown)
            FrameNotifyParent(m_frameId, ACT_EDIT_WEB_NOTIFY_SHOWN, nullptr, nullptr);
    }
    void OnChildNotify(const FrameMsgNotify* n) override {
        // Translates the child's 6 into the page's own code 70, so the parent can tell it from a
        // button's report.
        if (n->childCode == 0 && n->notifyId == NOTIFY_DONE)
            FrameNotifyParent(m_frameId, ACT_EDIT_WEB_NOTIFY_DONE, nullptr, nullptr);
    }
};

// ---- the concise description offer ------------------------------------------------------

constexpr uint32_t OFFER_STYLES = 0x30, OFFER_BUTTON_STYLES = 0x20300, OFFER_TEXT_STYLES = 0x300;
constexpr uint32_t NOTIFY_CONCISE = 6, NOTIFY_FULL = 7;
constexpr uint32_t DESCRIPTION_CONCISE = 1, DESCRIPTION_FULL = 0;

// An example text: the skill's name and one of its descriptions.
const char16_t* Example(CArray<char16_t>* buf, uint32_t textId, uint32_t nameTextId, uint32_t form) {
    // The description and name are local and need to last only until the coded text is built from
    // them; the result goes into the caller's buf, which must outlive its use.
    CArray<char16_t> description;
    const char16_t* coded = GmSkillGetShortDescription(ACT_OFFER_SKILL, form);
    // A skill without a description in this form gets the empty text id, so the append is never
    // given null.
    TextAppendCodedStrBuf(&description, coded ? coded : TextBuildCodedId(TEXT_ID_NONE));
    CArray<char16_t> name;
    TextBuildCodedBufId(&name, nameTextId);
    return TextBuildCodedBuf(buf, textId, {{TEXT_PARAM_CODED1, name.Ptr()}, {TEXT_PARAM_CODED1 + 1, description.Ptr()}});
}

// Creation follows the child codes, not the order on screen, which LayOut takes from ORDER.
void BuildOffer(uint32_t dialog) {
    const ConstSkill* skill = ConstSkillGet(ACT_OFFER_SKILL);
    FrameCreate(dialog, OFFER_BUTTON_STYLES, ACT_OFFER_CHILD_CONCISE, UiCtlBtnProc,
                CodedId(ACT_OFFER_TEXT_CONCISE_BUTTON));
    FrameCreate(dialog, OFFER_BUTTON_STYLES, ACT_OFFER_CHILD_FULL, UiCtlBtnProc, CodedId(ACT_OFFER_TEXT_FULL_BUTTON));
    FrameCreate(dialog, OFFER_TEXT_STYLES, ACT_OFFER_CHILD_TEXT, CtlTextMlProc, CodedId(ACT_OFFER_TEXT));
    // Two separate buffers, declared here so that both example texts stay alive until their frames
    // have been created.
    CArray<char16_t> concise, full;
    FrameCreate(dialog, OFFER_TEXT_STYLES, ACT_OFFER_CHILD_CONCISE_TEXT, CtlTextMlProc,
                const_cast<char16_t*>(Example(&concise, ACT_OFFER_TEXT_CONCISE, skill->nameTextId, DESCRIPTION_CONCISE)));
    FrameCreate(dialog, OFFER_TEXT_STYLES, ACT_OFFER_CHILD_FULL_TEXT, CtlTextMlProc,
                const_cast<char16_t*>(Example(&full, ACT_OFFER_TEXT_FULL, skill->nameTextId, DESCRIPTION_FULL)));
}

void Answer(uint32_t dialog, bool concise) {
    // Both preferences are written before the parent is told, so its handler already sees the
    // answer.
    PrefSetFlag(ACT_OFFER_PREF_FLAG_CONCISE, concise ? 1 : 0);
    PrefSetFlag(ACT_OFFER_PREF_FLAG_OFFER, 0);
    FrameNotifyParent(dialog, concise ? NOTIFY_CONCISE : NOTIFY_FULL, nullptr, nullptr);
    // The parent may have destroyed the dialog while handling the notification, so the id is
    // checked again before use.
    if (FrameIsValid(dialog))
        FrameDestroy(dialog);
}

// The five children from the top: text 2, text 4 (full), button 1, text 3
// (concise), button 0, with the gaps between them in font heights.
constexpr uint32_t ORDER[] = {ACT_OFFER_CHILD_TEXT, ACT_OFFER_CHILD_FULL_TEXT, ACT_OFFER_CHILD_FULL,
                              ACT_OFFER_CHILD_CONCISE_TEXT, ACT_OFFER_CHILD_CONCISE};
// Entry k belongs to ORDER[k], and the sum must match the factor 6 in Measure, or the content no
// longer fills the measured height.
constexpr float GAPS_BEFORE[] = {0, 2, 1, 2, 1};  // in font heights; 6 in all

bool IsButton(uint32_t code) {
    return code == ACT_OFFER_CHILD_CONCISE || code == ACT_OFFER_CHILD_FULL;
}

// Gives the width at which the texts are measured: the wider button, but at least 400. With
// buttons of 180 and 450 it is 450.
float ButtonsWidth(uint32_t dialog) {
    float w = ACT_OFFER_MIN_WIDTH;
    for (uint32_t code : {ACT_OFFER_CHILD_CONCISE, ACT_OFFER_CHILD_FULL})
        if (const uint32_t button = FrameGetChild(dialog, code))
            w = std::max(w, FrameCalcSize(button, {0, 0}).w);
    return w;
}

// Stacks the children downwards from the top edge; y grows upwards, so top starts at the client
// height and shrinks. With height 600 and font height 12, a first text 40 high is placed at y 560,
// and the next child's upper edge is at 560 - 24 = 536.
void LayOut(uint32_t dialog, const FrameMsgRectChanged* rect) {
    const float font = FrameGetFontHeight(dialog), w = rect->clientWidth;
    float top = rect->clientHeight;
    for (size_t k = 0; k < std::size(ORDER); ++k) {
        // Taken off before the child is looked up, so a missing child still leaves its gap, in
        // step with Measure, which counts all the gaps.
        top -= GAPS_BEFORE[k] * font;
        const uint32_t child = FrameGetChild(dialog, ORDER[k]);
        if (!child)
            continue;
        // Buttons at their own size in the middle, texts across.
        const FrameSize size = IsButton(ORDER[k]) ? FrameCalcSize(child, {0, 0}) : FrameCalcSize(child, {w, 0});
        const float cw = IsButton(ORDER[k]) ? size.w : w;
        const float h = std::max(1.0f, size.h);
        // A button 120 wide in a client width of 400 lands at x 140. The lower limit of 1 keeps a
        // child from getting an empty size.
        FrameSetPosition(child, {(w - cw) / 2, top - h}, {std::max(1.0f, cw), h});
        top -= h;
    }
}

void Measure(uint32_t dialog, FrameMsgMeasure* msg) {
    // The size pointer is optional; without it there is nowhere to store a result.
    if (!msg->size)
        return;
    const float font = FrameGetFontHeight(dialog), w = ButtonsWidth(dialog);
    // The width starts at 0, so the 400 from ButtonsWidth is a wrapping width for the texts and no
    // minimum for the dialog: if the widest child measures 380, the result is 380.
    FrameSize total{0, 6 * font};
    for (uint32_t code : ORDER) {
        const uint32_t child = FrameGetChild(dialog, code);
        if (!child)
            continue;
        const FrameSize size = IsButton(code) ? FrameCalcSize(child, {0, 0}) : FrameCalcSize(child, {w, 0});
        total.w = std::max(total.w, size.w);
        total.h += size.h;
    }
    *msg->size = total;
}

}  // namespace actedit

// Types 4 and 13 share a state. Unknown values, such as 0xFFFFFFFF, take the default page instead
// of failing.
uint32_t ActEditStateForAccountType(uint32_t accountType) {
    switch (accountType) {
    case 4:
    case 13:
        return ACT_EDIT_STATE_TYPE_4;
    case 8:
        return ACT_EDIT_STATE_TYPE_8;
    case 9:
        return ACT_EDIT_STATE_TYPE_9;
    default:
        return ACT_EDIT_STATE_DEFAULT;
    }
}

// Returns 0 both for a state out of range and for one without an entry in LOOKS.
uint32_t ActEditTitleText(uint32_t state) {
    return state < ACT_EDIT_STATES ? actedit::s_looks.titles[state] : 0;
}

int ActEditProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // Answered before the instance procedure is reached; the or keeps the creator's styles, among
    // them the reset flag that OnCreate tests.
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        *static_cast<FrameMsgGetBase*>(msg)->styles |= actedit::WINDOW_STYLES;
        return 0;
    }
    return UiCtlInstanceProc<actedit::CActEdit>(hdr, msg, out);
}

int ActEditWebPageProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return UiCtlInstanceProc<actedit::CActEditWebPage>(hdr, msg, out);
}

// Keeps no object: the only thing stored is the dialog's id in the frame's parameter slot, set on
// creation and zeroed on destruction. Apart from the base query and an accepted answer, messages
// go on to FrameDefProc after the work here.
int ActDlgConciseOfferProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t dialog = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->styles |= actedit::OFFER_STYLES;
        return 0;
    case FRAME_MSG_CREATE:
        ASSERT_TEXT(hdr->param && !*hdr->param, "!*hdr.param");
        *hdr->param = dialog;
        actedit::BuildOffer(dialog);
        break;
    case FRAME_MSG_CREATED:
        FrameSubclass(dialog, UiCtlDlgProc, 0);
        break;
    case FRAME_MSG_DESTROY:
        if (hdr->param)
            *hdr->param = 0;
        break;
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* n = static_cast<const FrameMsgNotify*>(msg);
        // Only clicks of the two answer buttons count; other notifications take the default path.
        if (n->notifyId == CTLBTN_NOTIFY_CLICKED &&
            (n->childCode == ACT_OFFER_CHILD_CONCISE || n->childCode == ACT_OFFER_CHILD_FULL)) {
            actedit::Answer(dialog, n->childCode == ACT_OFFER_CHILD_CONCISE);
            // Returns without the default handling because Answer has left the dialog destroyed.
            return 0;
        }
        break;
    }
    case FRAME_MSG_RECT_CHANGED:
        actedit::LayOut(dialog, static_cast<const FrameMsgRectChanged*>(msg));
        break;
    case FRAME_MSG_MEASURE:
        // Stores the content size only; the default handling that follows lets the dialog's frame
        // add its insets.
        actedit::Measure(dialog, static_cast<FrameMsgMeasure*>(msg));
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
