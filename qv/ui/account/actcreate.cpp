/*
 * Runs the account creation wizard: a choice page, an address page and an e-mail page with the
 * password. CActCreate keeps the current state and has ActPageRefresh bring the frames in line
 * with s_table. The form pages check themselves after a change and tell the wizard whether they
 * are complete, which sets or removes the link forward. Create reads the e-mail page by message,
 * starts the request and shows a wait dialog until the client event with the result arrives. On
 * success the address is sent and a confirmation appears, whose closing fades the wizard out and
 * logs out.
 */
#include "qv/ui/account/actcreate.h"

#include <cstring>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctlimg.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/text/text.h"
#include "engine/text/textname.h"
#include "qv/const/constcountry.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/account/actpage.h"
#include "qv/ui/account/uilogin.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictledit.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/game/charcreate/charcreate.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uiinterfacestate.h"
#include "qv/ui/uiwizbtn.h"

namespace actcreate {

constexpr uint32_t WIZARD_STYLES = 0x80;
constexpr uint32_t CREATE_BUTTON_TEXT = 447, CREATE_BUTTON_STYLES = 0x4000 | 0x20000;
constexpr uint32_t CANCEL_KIND_CREATE = 0;
constexpr int32_t RESULT_CREATED = 0, RESULT_CANCELLED = 1;
constexpr float FADE_SECONDS = 0.25f;
// What a page tells the wizard about its contents. The wizard also sends NOTIFY_DONE to its own
// parent when it closes.
constexpr uint32_t NOTIFY_DONE = 6, NOTIFY_NOT_DONE = 7;
constexpr int32_t TEXT_STYLE_HEADER = 8;
constexpr uint32_t ERROR_TEXT_STYLES = 0x2000, MARK_STYLES = 0x300;
constexpr uint32_t NO_MOUSE = 0xFFFFFFFF;

// FrameCreate takes its create parameter as a non-const pointer, so this just drops the const.
char16_t* Coded(const char16_t* coded) {
    return const_cast<char16_t*>(coded);
}

char16_t* CodedId(uint32_t textId) {
    return Coded(TextBuildCodedId(textId));
}

uint32_t Child(uint32_t frame, uint32_t code) {
    return FrameGetChild(frame, code);
}

// Does nothing when the child is absent, so it can clear a child code before a new frame is
// created with it.
void DestroyChild(uint32_t frame, uint32_t code) {
    if (uint32_t child = Child(frame, code))
        FrameDestroy(child);
}

// Returns 0 when the frame cannot be created. The text style is sent only when it differs from the
// default.
uint32_t StaticText(uint32_t parent, uint32_t styles, uint32_t code, const char16_t* coded, const char16_t* name,
                    int32_t textStyle = FRAME_TEXT_STYLE_DEFAULT) {
    const uint32_t text = FrameCreate(parent, styles, code, CtlTextProc, Coded(coded), name);
    if (text && textStyle != FRAME_TEXT_STYLE_DEFAULT)
        FrameSetTextStyle(text, textStyle);
    return text;
}

// A background frame behind a page's controls that takes no mouse.
void Border(uint32_t parent, uint32_t code, const char16_t* name) {
    if (const uint32_t border = FrameCreate(parent, 0, code, UiCtlBackgroundProc, nullptr, name)) {
        // Without this the background would take clicks meant for the controls; depth -1 puts it
        // behind them.
        FrameSetMouseFlags(border, 0, NO_MOUSE);
        FrameSetDepth(border, -1);
    }
}

// A chars of 0 leaves the box's text limit as the control sets it.
uint32_t Edit(uint32_t parent, uint32_t styles, uint32_t code, uint32_t chars, const char16_t* name) {
    const uint32_t box = FrameCreate(parent, styles, code, UiCtlEditProc, nullptr, name);
    if (box && chars)
        CtlSendValue74(box, chars);
    return box;
}

// The error marks' images, shared by the pages that are open: made with
// the first and released with the last.
// As the interface's other art: its format, texture operation and flags.
constexpr unsigned MARK_FORMAT = 17, MARK_TEXTURE_OP = 7, MARK_LAYER_FLAGS = 18;
// May stay null while pages are open, when the images could not be made. Mark and ShowMark
// therefore test it.
HFrameImageList s_markList;
unsigned s_markUsers;

void MarkListAcquire() {
    // The count before the increment decides: 0 goes on to make the list, any higher count shares
    // the one already there. Each acquire needs one MarkListRelease.
    if (s_markUsers++)
        return;
    ASSERT_TEXT(!s_markList, "!sm_imageList");
    char16_t path[4];
    FileMakeArchivePath(ACT_CR_MARK_FILE_ID, 0, path);
    s_markList = FrameImageListCreate(MARK_FORMAT, MARK_TEXTURE_OP, MARK_LAYER_FLAGS, {32, 32}, {64, 64}, path, 4);
}

void MarkListRelease() {
    ASSERT_TEXT(s_markUsers, "sm_imageList");
    // Pages that are still open keep the list. At 0 the handle is closed and cleared, so the next
    // acquire passes its assertion and makes a new one.
    if (--s_markUsers)
        return;
    if (s_markList)
        HandleClose(s_markList);
    s_markList = nullptr;
}

// A mark starts out as bad, which is right for a page whose boxes are still empty. Without the
// image list the frame is created with no image.
uint32_t Mark(uint32_t parent, uint32_t code, const char16_t* name) {
    CtlImageListRef ref{s_markList, ACT_CR_MARK_BAD};
    return FrameCreate(parent, MARK_STYLES, code, CtlImageListProc, s_markList ? &ref : nullptr, name);
}

void ShowMark(uint32_t mark, bool good) {
    // A missing mark or image list costs just the picture; the checks that lead here still count.
    if (!mark || !s_markList)
        return;
    CtlImageListRef ref{s_markList, good ? ACT_CR_MARK_GOOD : ACT_CR_MARK_BAD};
    FrameSendMsg(mark, 73, &ref, nullptr);
}

// Whether a box holds any text (its first character only is read).
bool Filled(uint32_t box) {
    // Room for one character and the terminator, which is enough to tell an empty box. A single
    // space counts as filled.
    char16_t first[2] = {};
    CtlEditGetText(box, 2, first);
    return first[0] != 0;
}

// ---- the wizard -------------------------------------------------------------------------

// The create button: the game's framed button with its label.
int CreateButtonProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // Names the framed button as the base and adds the styles and the label. Other messages take
    // the default path.
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = UiCtlBtnProc;
        *base->styles |= CREATE_BUTTON_STYLES;
        *base->baseCreateParam = CodedId(CREATE_BUTTON_TEXT);
        return 0;
    }
    return FrameDefProc(hdr, msg, out);
}

// One bit for each wizard state: state 0 is the choice page (0x1), state 1 the address (0x2),
// state 2 the e-mail page (0x4).
constexpr uint32_t STATE_CHOICE = 0x1, STATE_ADDRESS = 0x2, STATE_EMAIL = 0x4, EVERY = 0xFFFFFFFF;
// A row's position is also its child code, as EnablePages relies on, so the empty rows must stay
// to keep the later ones in place. Cancel shows in the choice state, Next in the first two, Prev
// in the last two and Create in the last.
const ActCreateRow s_rows[ACT_CREATE_PAGE_ROWS] = {
    {u"Address", ActCrAddressProc, STATE_ADDRESS, 0, 1, 0, 1},
    {u"BottomBar", ActBottomBarProc, EVERY, -1, 0, 0, 0},
    {},
    {},
    {},
    {u"Email", ActCrEmailProc, STATE_EMAIL, 0, 1, 0, 1},
    {},
    {u"BtnCancel", UiBtnCancelProc, STATE_CHOICE, 1, 0, 0, 0},
    {u"BtnCreate", CreateButtonProc, STATE_EMAIL, 1, 0, 1, 0},
    {u"Login", ActCreateLoginPageProc, STATE_CHOICE, 0, 0, 0, 1},
    {},
    {u"BtnNext", UiBtnNextProc, STATE_CHOICE | STATE_ADDRESS, 1, 0, 1, 0},
    {},
    {u"BtnPrev", UiBtnPrevProc, STATE_ADDRESS | STATE_EMAIL, 1, 0, 0, 0},
    {ACT_PAGE_TOP_BAR_TEXT, CrTitleProc, EVERY, 1, 0, 0, 0},
};
// Indexed by state, so the order must follow the state numbers 0 to 2.
const uint32_t s_titles[ACT_CREATE_STATES] = {ACT_CREATE_TEXT_CHOICE, ACT_CREATE_TEXT_ADDRESS,
                                              ACT_CREATE_TEXT_EMAIL};
const char16_t* const s_forms[ACT_CREATE_STATES] = {u"ActCreate-Base", u"ActCreate-Base", u"ActCreate-Base"};
const ActPageTable<ActCreateRow> s_table{s_rows, ACT_CREATE_PAGE_ROWS, s_titles, s_forms};

// The wizard frame. Its forward link decides whether the user can go on: the pages' notifications
// set it, and Refresh carries the change over to the buttons.
class CActCreate : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override {
        FrameRegisterMsg(m_frameId, FRAME_MSG_EVENT_66);
        FrameRegisterMsg(m_frameId, FRAME_MSG_LANGUAGE);
        if (msg && msg->createParam) {
            const uint32_t territory = *static_cast<const uint32_t*>(msg->createParam);
            // A parameter of -1 is taken as territory 0. With no parameter at all, m_territory
            // keeps its initial -1.
            m_territory = territory == uint32_t(-1) ? 0 : territory;
        }
        m_state.Init(ACT_CREATE_STATES, 0);
        Refresh();
    }
    void OnLanguage(const void*) override { Refresh(); }
    void OnChildNotify(const FrameMsgNotify* n) override {
        const uint32_t id = n->notifyId;
        switch (n->childCode) {
        case ACT_CREATE_CHILD_LOGIN:
            // The data must be 1, the value CActCreateLogin sends with its button. It links state
            // 0 forward to the address page, state 1.
            if (id == ACT_CREATE_NOTIFY_CREATE && reinterpret_cast<uintptr_t>(n->data) == 1) {
                m_state.SetStateForward(0, 1);
                Refresh();
            }
            break;
        case ACT_CREATE_CHILD_NEXT:
            // The link is checked again on the click, so a click without a valid next state
            // changes nothing.
            if (id == CTLBTN_NOTIFY_CLICKED && m_state.ValidateState(m_state.GetForward())) {
                m_state.GoForward();
                Refresh();
            }
            break;
        case ACT_CREATE_CHILD_PREV:
            if (id == CTLBTN_NOTIFY_CLICKED && m_state.ValidateState(m_state.GetBack())) {
                m_state.GoBack();
                Refresh();
            }
            break;
        case ACT_CREATE_CHILD_ADDRESS:
            // Counts just while the address page is the current one. Otherwise a change there
            // could overwrite the forward link of the e-mail state.
            if ((id == NOTIFY_DONE || id == NOTIFY_NOT_DONE) && m_state.GetCurrent() == 1) {
                // The link follows the page both ways: a complete address leads to state 2, and
                // emptying a needed box takes the link away again.
                m_state.SetForward(id == NOTIFY_DONE ? 2 : UiInterfaceState::NONE);
                Refresh();
            }
            break;
        case ACT_CREATE_CHILD_EMAIL:
            // The state count: no state is entered through it, it only
            // makes the link present, which enables Create.
            if ((id == NOTIFY_DONE || id == NOTIFY_NOT_DONE) && m_state.GetCurrent() == 2) {
                m_state.SetForward(id == NOTIFY_DONE ? ACT_CREATE_STATES : UiInterfaceState::NONE);
                Refresh();
            }
            break;
        case ACT_CREATE_CHILD_CREATE:
            if (id == CTLBTN_NOTIFY_CLICKED)
                Submit();
            break;
        // This asks for the request to be cancelled and leaves the pages disabled. They come back
        // when the client event arrives with RESULT_CANCELLED.
        case ACT_CREATE_CHILD_WAIT:
            if (id == DLG_MSG_NOTIFY_CANCEL)
                GcCancelTransactions(CANCEL_KIND_CREATE);
            break;
        case ACT_CREATE_CHILD_ERROR:
            if (id == UI_DIALOG_NOTIFY_OK) {
                // The pages were disabled by Submit and stay so behind the error dialog until it
                // is confirmed here.
                DestroyChild(m_frameId, ACT_CREATE_CHILD_ERROR);
                EnablePages(true);
            }
            break;
        case ACT_CREATE_CHILD_CANCEL:
        case ACT_CREATE_CHILD_CONFIRM:
            // Both dialogs, the cancel question and the confirmation of success, lead to the same
            // Close.
            if (id == NOTIFY_DONE)
                Close();
            break;
        default:
            break;
        }
    }
    void OnClientEvent(const FrameMsgPosted* e) override {
        if (e->code != GC_EVENT_ACCOUNT_CREATE)
            return;
        GcEventError result;
        // The size must match exactly before the bytes are read as a result. Otherwise the event
        // is logged and the wait dialog stays.
        if (e->bytes != sizeof result || !e->data) {
            LogMsg(2, "Account creation: client event %u of %u bytes ignored (%u expected)", e->code, e->bytes,
                   unsigned(sizeof result));
            return;
        }
        // Copied and not cast, so the event's data needs no particular alignment.
        std::memcpy(&result, e->data, sizeof result);
        const uint32_t wizard = m_frameId;
        // Whatever the result, the wait is over. What follows differs: success confirms, a cancel
        // enables the pages, and other codes show an error.
        DestroyChild(wizard, ACT_CREATE_CHILD_WAIT);
        if (result.error == RESULT_CREATED) {
            DestroyChild(wizard, ACT_CREATE_CHILD_CONFIRM);
            UiCreateDialog(wizard, ACT_CREATE_CHILD_CONFIRM, TextBuildCodedId(ACT_CREATE_TEXT_CONFIRM), true, false);
            // The address is sent after the creation has succeeded, since the new account is
            // logged in by then, and before Close logs it out.
            if (m_state.GetCurrent() == 2)
                SendAddress();
        } else if (result.error == RESULT_CANCELLED) {
            EnablePages(true);
        } else {
            DestroyChild(wizard, ACT_CREATE_CHILD_ERROR);
            UiErrorRecord record{};
            record.code = result.error;
            UiShowError(wizard, ACT_CREATE_CHILD_ERROR, UI_ERROR_KIND_ACCOUNT, &record);
        }
    }

    uint32_t m_territory = uint32_t(-1);

private:
    void Refresh() { ActPageRefresh(m_frameId, m_state, s_table); }
    // Goes through all child codes of the page table and skips those with no frame at the moment.
    void EnablePages(bool enable) {
        for (uint32_t code = 0; code < ACT_CREATE_PAGE_ROWS; ++code)
            if (const uint32_t page = Child(m_frameId, code))
                FrameEnable(page, enable ? 1 : 0);
        // The rows that follow the forward link keep to it.
        if (enable)
            Refresh();
    }
    void Submit() {
        const uint32_t wizard = m_frameId;
        // Looked up before anything is disabled, so a missing page leaves the wizard usable.
        const uint32_t email = Child(wizard, ACT_CREATE_CHILD_EMAIL);
        if (!email)
            return;
        // Comes before the request, so a second click on Create cannot start another one while
        // this one runs.
        EnablePages(false);
        DestroyChild(wizard, ACT_CREATE_CHILD_WAIT);
        FrameCreate(wizard, 0, ACT_CREATE_CHILD_WAIT, DlgNetCancelProc, nullptr);
        ActCrEmailRecord record{};
        // The page fills the record itself, so the wizard needs to know none of its boxes.
        FrameSendMsg(email, ACT_CREATE_MSG_READ, nullptr, &record);
        GcAccountLogin(record.email, record.password);
        // The record holds the password in plain text on the stack, so it is wiped as soon as the
        // login call has returned.
        ActWipeText(record.password, std::size(record.password));
    }
    void SendAddress() {
        // When the address page has no frame, nothing is sent and the account stays without this
        // data.
        const uint32_t page = Child(m_frameId, ACT_CREATE_CHILD_ADDRESS);
        if (!page)
            return;
        ActCrAddressRecord a{};
        FrameSendMsg(page, ACT_CREATE_MSG_READ, nullptr, &a);
        // The texts go by position, so the order here is part of the call: names, address lines,
        // postal code, city, country.
        const char16_t* const texts[GC_ACCOUNT_TEXTS] = {a.firstName,  a.lastName, a.address1, a.address2,
                                                         a.postalCode, a.city,     a.country};
        GcSetAccountInfo(texts);
    }
    void Close() {
        // A second dialog notification during the fade must not notify the parent or log out
        // again.
        if (m_closing)
            return;
        m_closing = true;
        const uint32_t wizard = m_frameId;
        FrameEnable(wizard, 0);
        // Fades from opaque to clear in a quarter of a second and then destroys the frame, so the
        // notification below still goes out from a live one.
        FrameFadeOpacity(wizard, 1, 0, FADE_SECONDS, FRAME_FADE_DESTROY);
        FrameNotifyParent(wizard, NOTIFY_DONE, nullptr, nullptr);
        // The creation logged the new account in.
        GcLogout();
    }

    UiInterfaceState m_state;
    bool m_closing = false;
};

// ---- the choice page --------------------------------------------------------------------

constexpr uint32_t LOGIN_CREATE_TEXT = 162, LOGIN_CREATE_STYLES = 0x40000, LOGIN_HEADER_TEXT = 160;
constexpr float BANNER_WIDTH = 512, BANNER_HEIGHT = 64;
constexpr unsigned BANNER_TEXTURE_FLAGS = 48, BANNER_BLEND = 7;
// The banner's draw order is the interface's default: the graphics core
// has no order as high as the banner's own key (26).
constexpr unsigned BANNER_SORT = 0;

// The first page: a header, a banner and the button that starts the creation. It decides nothing
// itself and passes the click up to the wizard.
class CActCreateLogin : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate*) override {
        const uint32_t page = m_frameId;
        Border(page, ACT_CREATE_LOGIN_CHILD_BORDER, u"BorderCreate");
        FrameCreate(page, LOGIN_CREATE_STYLES, ACT_CREATE_LOGIN_CHILD_CREATE, UiCtlBtnProc,
                    CodedId(LOGIN_CREATE_TEXT), u"BtnCreate");
        StaticText(page, 0, ACT_CREATE_LOGIN_CHILD_HEADER, TextBuildCodedId(LOGIN_HEADER_TEXT), u"Header",
                   TEXT_STYLE_HEADER);
        const uint32_t banner = FrameCreate(page, 0, ACT_CREATE_LOGIN_CHILD_BANNER, CtlImgProc, nullptr, u"ImgBanner");
        if (banner) {
            FrameSetDepth(banner, 1);
            if (HGrTexture texture = UiArtTexture(ACT_CREATE_BANNER_FILE_ID, BANNER_TEXTURE_FLAGS)) {
                const uint32_t layerFlags = 0;
                HGrMaterial material = GrMaterialCreate(1, &texture, &BANNER_BLEND, &layerFlags, nullptr, nullptr,
                                                        0x3E0, BANNER_SORT);
                // The texture handle is released once the material has been made or has failed, so
                // no path below has to close it.
                HandleClose(texture);
                if (material) {
                    CtlImgSetMaterial(banner, material, {BANNER_WIDTH, BANNER_HEIGHT}, {1, 1}, {0, 0});
                    HandleClose(material);
                }
            } else {
                // The page works without its banner picture, so a failure here is logged and the
                // rest is built as usual.
                LogMsg(2, "Account creation: the banner %u cannot be read", ACT_CREATE_BANNER_FILE_ID);
            }
        }
        FrameApplyForm(page, u"ActCreate-CreateLogin");
    }
    void OnChildNotify(const FrameMsgNotify* n) override {
        if (n->childCode == ACT_CREATE_LOGIN_CHILD_CREATE && n->notifyId == CTLBTN_NOTIFY_CLICKED)
            FrameNotifyParent(m_frameId, ACT_CREATE_NOTIFY_CREATE, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    }
};

// ---- the address page -------------------------------------------------------------------

constexpr uint32_t COUNTRY_LIST_STYLES = 0x1000;
constexpr float COUNTRY_POPUP_WIDTH = 160;
constexpr uint32_t COUNTRY_NONE_TEXT = 79;
constexpr char16_t COUNTRY_NONE[] = u"__";
// The countries at the top of the list, in this order. The entry for no country comes first and so
// gets rank 0.
constexpr const char16_t* COUNTRIES_FIRST[] = {u"__", u"CA", u"FR", u"DE", u"IT", u"ES", u"GB", u"US"};
constexpr unsigned COUNTRY_NAME_CHARS = 28;

// One label with its edit box; chars is the box's text limit.
struct Field {
    uint32_t labelCode, labelText, boxCode, chars;
    const char16_t *labelName, *boxName;
};
// OnCreate and IsBox walk this table, but Read, Write and Complete name the boxes one by one. A
// new row must be added there as well.
constexpr Field ADDRESS_FIELDS[] = {
    {ACT_CR_ADDRESS_CHILD_FIRST_TEXT, 45, ACT_CR_ADDRESS_CHILD_FIRST, 28, u"NameFirstText", u"NameFirstEdit"},
    {ACT_CR_ADDRESS_CHILD_LAST_TEXT, 46, ACT_CR_ADDRESS_CHILD_LAST, 28, u"NameLastText", u"NameLastEdit"},
    {ACT_CR_ADDRESS_CHILD_ADDRESS1_TEXT, 47, ACT_CR_ADDRESS_CHILD_ADDRESS1, 32, u"Address1Text", u"Address1Edit"},
    {ACT_CR_ADDRESS_CHILD_ADDRESS2_TEXT, 48, ACT_CR_ADDRESS_CHILD_ADDRESS2, 32, u"Address2Text", u"Address2Edit"},
    {ACT_CR_ADDRESS_CHILD_CITY_TEXT, 49, ACT_CR_ADDRESS_CHILD_CITY, 28, u"CityText", u"CityEdit"},
    {ACT_CR_ADDRESS_CHILD_POSTAL_TEXT, 50, ACT_CR_ADDRESS_CHILD_POSTAL, 12, u"PostalText", u"PostalEdit"},
};

// The rank of a country among those listed first; past them all for others.
unsigned CountryRank(uint32_t value) {
    // FR gives 2 and US gives 7; a country not in the table gives 8, the table's length.
    unsigned rank = 0;
    for (const char16_t* code : COUNTRIES_FIRST) {
        if (ActCrCountryValue(code) == value)
            return rank;
        ++rank;
    }
    return rank;
}

// The country list's pop-up is as wide as the longest names need.
int CountryListProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // The default runs first because it fills in the metrics, and the offset in them is used
    // below.
    const int result = FrameDefProc(hdr, msg, out);
    if (hdr->msgId == CTL_DROPLIST_MSG_POPUP_METRICS && out) {
        auto* m = static_cast<CtlDropListPopupMetrics*>(out);
        // Brings the pop-up to 160 whatever the list's own width: a list 120 wide with an offset
        // of 4 gets 160 - 120 + 4 = 44 more.
        m->widthAddition = COUNTRY_POPUP_WIDTH - FrameGetSize(hdr->frameId).w + m->xOffset;
    }
    return result;
}

// The address page. Read and Write serve the messages that ActCrAddressProc receives, and Validate
// reports to the wizard.
class CActCrAddress : public CUiCtlInstance {
public:
    // The images are taken in the constructor, so they are there when OnCreate makes the mark, and
    // they are held as long as the page object lives.
    CActCrAddress() { MarkListAcquire(); }
    ~CActCrAddress() { MarkListRelease(); }

    void OnCreate(const FrameMsgCreate*) override {
        const uint32_t page = m_frameId;
        StaticText(page, 0, ACT_CR_ADDRESS_CHILD_EXPLAIN, TextBuildCodedId(44), u"AddressExplainText",
                   TEXT_STYLE_HEADER);
        Border(page, ACT_CR_ADDRESS_CHILD_BORDER, u"Border");
        for (const Field& f : ADDRESS_FIELDS) {
            StaticText(page, 0, f.labelCode, TextBuildCodedId(f.labelText), f.labelName);
            Edit(page, 0, f.boxCode, f.chars, f.boxName);
        }
        StaticText(page, 0, ACT_CR_ADDRESS_CHILD_COUNTRY_TEXT, TextBuildCodedId(51), u"CountryText");
        const uint32_t list = FrameCreate(page, COUNTRY_LIST_STYLES, ACT_CR_ADDRESS_CHILD_COUNTRY, UiCtlDropListProc,
                                          nullptr, u"CountryDroplist");
        if (list) {
            CtlSendValue82(list, reinterpret_cast<uintptr_t>(&ActCrCountryAfter));
            CtlDropListAddItem(list, TextBuildCodedId(COUNTRY_NONE_TEXT), ActCrCountryValue(COUNTRY_NONE));
            // A null name ends the table. The item's value is the packed country code, which both
            // the sorting and CountryChosen use.
            for (unsigned i = 0; const char16_t* name = ConstCountryGetNameText(i); ++i)
                CtlDropListAddItem(list, name, ActCrCountryValue(ConstCountryGetCode(i)));
            FrameSubclass(list, CountryListProc, 0);
            // Selects entry 0. The no-country entry has the lowest rank and sorts there, so a new
            // page has no country chosen.
            CtlSendValue81(list, 0);
        }
        StaticText(page, ERROR_TEXT_STYLES, ACT_CR_ADDRESS_CHILD_ERROR, TextBuildCodedId(43), u"ErrorAddress");
        Mark(page, ACT_CR_ADDRESS_CHILD_MARK, u"ErrorAddressImg");
        FrameApplyForm(page, u"ActCrAddress");
        FrameSubclass(page, CtlDefDlgProc, 0);
        FrameSubclass(page, ActPageBorderProc, 5);
    }
    void OnChildNotify(const FrameMsgNotify* n) override {
        if (n->childCode == ACT_CR_ADDRESS_CHILD_ERROR && n->notifyId == FRAME_NOTIFY_MOUSE_DOWN) {
            // A click on the error text leads the user to the first box of the form.
            FrameSetKeyFocus(Child(m_frameId, ACT_CR_ADDRESS_CHILD_FIRST));
            return;
        }
        // Edit boxes and the drop list both tell a change by the user with 6.
        if (IsBox(n->childCode) && n->notifyId == CTL_EDIT_NOTIFY_CHANGED)
            Validate();
    }

    // Clears the record first, so without a selection the country stays empty. The country is read
    // as the text shown in the list, not as its code.
    void Read(ActCrAddressRecord* r) const {
        *r = ActCrAddressRecord{};
        const uint32_t page = m_frameId;
        CtlEditGetText(Child(page, ACT_CR_ADDRESS_CHILD_FIRST), std::size(r->firstName), r->firstName);
        CtlEditGetText(Child(page, ACT_CR_ADDRESS_CHILD_LAST), std::size(r->lastName), r->lastName);
        CtlEditGetText(Child(page, ACT_CR_ADDRESS_CHILD_ADDRESS1), std::size(r->address1), r->address1);
        CtlEditGetText(Child(page, ACT_CR_ADDRESS_CHILD_ADDRESS2), std::size(r->address2), r->address2);
        CtlEditGetText(Child(page, ACT_CR_ADDRESS_CHILD_POSTAL), std::size(r->postalCode), r->postalCode);
        CtlEditGetText(Child(page, ACT_CR_ADDRESS_CHILD_CITY), std::size(r->city), r->city);
        const uint32_t list = Child(page, ACT_CR_ADDRESS_CHILD_COUNTRY);
        const uint32_t selected = CtlGetValueByParam76(list);
        if (selected != CTL_DROPLIST_INDEX_NULL)
            CtlDropListGetItemText(list, selected, std::size(r->country), r->country);
    }
    void Write(const ActCrAddressRecord& given) {
        // The record's fields may lack their ends.
        ActCrAddressRecord r = given;
        r.firstName[std::size(r.firstName) - 1] = r.lastName[std::size(r.lastName) - 1] = 0;
        r.address1[std::size(r.address1) - 1] = r.address2[std::size(r.address2) - 1] = 0;
        r.postalCode[std::size(r.postalCode) - 1] = r.city[std::size(r.city) - 1] = 0;
        r.country[std::size(r.country) - 1] = 0;
        const uint32_t page = m_frameId;
        CtlEditSetText(Child(page, ACT_CR_ADDRESS_CHILD_FIRST), r.firstName);
        CtlEditSetText(Child(page, ACT_CR_ADDRESS_CHILD_LAST), r.lastName);
        CtlEditSetText(Child(page, ACT_CR_ADDRESS_CHILD_ADDRESS1), r.address1);
        CtlEditSetText(Child(page, ACT_CR_ADDRESS_CHILD_ADDRESS2), r.address2);
        CtlEditSetText(Child(page, ACT_CR_ADDRESS_CHILD_POSTAL), r.postalCode);
        CtlEditSetText(Child(page, ACT_CR_ADDRESS_CHILD_CITY), r.city);
        const uint32_t list = Child(page, ACT_CR_ADDRESS_CHILD_COUNTRY);
        const uint32_t count = CtlGetValueByParam74(list);
        uint32_t found = CTL_DROPLIST_INDEX_NULL;
        // No name names no country (entries whose text has not come yet
        // have none).
        for (uint32_t i = 0; r.country[0] && i < count && found == CTL_DROPLIST_INDEX_NULL; ++i) {
            char16_t name[COUNTRY_NAME_CHARS] = {};
            CtlDropListGetItemText(list, i, COUNTRY_NAME_CHARS, name);
            // Compares without regard to case and within the 28 characters that name can hold.
            if (!StrCmpI(name, r.country, COUNTRY_NAME_CHARS))
                found = i;
        }
        // No match: the no-country entry (the list's select takes -1 for
        // its last entry, so none cannot be selected).
        for (uint32_t i = 0; found == CTL_DROPLIST_INDEX_NULL && i < count; ++i)
            if (CtlDropListGetItemValue(list, i) == ActCrCountryValue(COUNTRY_NONE))
                found = i;
        if (found != CTL_DROPLIST_INDEX_NULL)
            CtlSendValue81(list, found);
        // Called directly, because the boxes report changes made by the user and these came from
        // the program.
        Validate();
    }

private:
    static bool IsBox(uint32_t code) {
        for (const Field& f : ADDRESS_FIELDS)
            if (f.boxCode == code)
                return true;
        return code == ACT_CR_ADDRESS_CHILD_COUNTRY;
    }
    // Both names, the city and the postal code are needed, but one of the two address lines is
    // enough.
    bool Complete() const {
        const uint32_t page = m_frameId;
        return Filled(Child(page, ACT_CR_ADDRESS_CHILD_FIRST)) && Filled(Child(page, ACT_CR_ADDRESS_CHILD_LAST)) &&
               Filled(Child(page, ACT_CR_ADDRESS_CHILD_CITY)) && Filled(Child(page, ACT_CR_ADDRESS_CHILD_POSTAL)) &&
               (Filled(Child(page, ACT_CR_ADDRESS_CHILD_ADDRESS1)) ||
                Filled(Child(page, ACT_CR_ADDRESS_CHILD_ADDRESS2)));
    }
    // No selection and the no-country entry both count as not chosen.
    bool CountryChosen() const {
        const uint32_t list = Child(m_frameId, ACT_CR_ADDRESS_CHILD_COUNTRY);
        const uint32_t selected = CtlGetValueByParam76(list);
        return selected != CTL_DROPLIST_INDEX_NULL &&
               CtlDropListGetItemValue(list, selected) != ActCrCountryValue(COUNTRY_NONE);
    }
    // After a change: the mark, and whether the wizard may go on.
    void Validate() {
        const bool done = CountryChosen() && Complete();
        ShowMark(Child(m_frameId, ACT_CR_ADDRESS_CHILD_MARK), done);
        // Sent after each change, even when the result is the same, and the wizard sets its
        // forward link from it.
        FrameNotifyParent(m_frameId, done ? NOTIFY_DONE : NOTIFY_NOT_DONE, nullptr, nullptr);
    }
};

// ---- the e-mail page --------------------------------------------------------------------

constexpr uint32_t PASSWORD_STYLES = CTL_EDIT_STYLE_PASSWORD;
// The same numbers limit the boxes and size the buffers that Validate compares, so they have to
// change together.
constexpr unsigned EMAIL_CHARS = 64, PASSWORD_CHARS = 101, VALIDATOR_CHARS = 256;
constexpr uint32_t EMAIL_VALIDATION_FLAGS = 0;
// The boxes the rules read, in the rules' order.
constexpr uint32_t RULE_BOXES[ACT_CR_EMAIL_RULES] = {ACT_CR_EMAIL_CHILD_EMAIL, ACT_CR_EMAIL_CHILD_VERIFY,
                                                     ACT_CR_EMAIL_CHILD_PASSWORD,
                                                     ACT_CR_EMAIL_CHILD_PASSWORD_VERIFY};

// The e-mail page. Its four rules share one index: rule k reads box RULE_BOXES[k], fills holds[k]
// and has its error text and mark at the first such child code plus k. The order must agree in all
// these places.
class CActCrEmail : public CUiCtlInstance {
public:
    CActCrEmail() { MarkListAcquire(); }
    ~CActCrEmail() { MarkListRelease(); }

    void OnCreate(const FrameMsgCreate*) override {
        const uint32_t page = m_frameId;
        StaticText(page, 0, ACT_CR_EMAIL_CHILD_POLICY, TextBuildCodedId(54), u"EmailPolicyText", TEXT_STYLE_HEADER);
        StaticText(page, 0, ACT_CR_EMAIL_CHILD_EXPLAIN, TextBuildCodedId(31429), u"EmailExplain");
        StaticText(page, 0, ACT_CR_EMAIL_CHILD_EMAIL_TEXT, TextBuildCodedId(55), u"EmailText");
        Border(page, ACT_CR_EMAIL_CHILD_BORDER, u"Border");
        Edit(page, 0, ACT_CR_EMAIL_CHILD_EMAIL, EMAIL_CHARS, u"EmailEdit");
        StaticText(page, 0, ACT_CR_EMAIL_CHILD_VERIFY_TEXT, TextBuildCodedId(56), u"EmailVerifyText");
        Edit(page, 0, ACT_CR_EMAIL_CHILD_VERIFY, EMAIL_CHARS, u"EmailVerifyEdit");
        StaticText(page, 0, ACT_CR_EMAIL_CHILD_PASSWORD_TEXT, TextBuildCodedId(172), u"PasswordText");
        Edit(page, PASSWORD_STYLES, ACT_CR_EMAIL_CHILD_PASSWORD, PASSWORD_CHARS, u"PasswordEdit");
        StaticText(page, 0, ACT_CR_EMAIL_CHILD_PASSWORD_VERIFY_TEXT, TextBuildCodedId(57), u"PasswordVerifyText");
        Edit(page, PASSWORD_STYLES, ACT_CR_EMAIL_CHILD_PASSWORD_VERIFY, PASSWORD_CHARS, u"PasswordVerifyEdit");
        struct Error {
            const char16_t* coded;
            const char16_t *name, *markName;
        } errors[ACT_CR_EMAIL_RULES] = {
            {TextBuildCodedId(52), u"ErrorEmail", u"ErrorEmailImg"},
            {TextBuildCodedId(129), u"ErrorEmailVerify", u"ErrorEmailVerifyImg"},
            {TextBuildCoded(297, {{TEXT_PARAM_NUM1, ACT_CR_PASSWORD_MIN_CHARS}}), u"ErrorPassword",
             u"ErrorPasswordImg"},
            {TextBuildCodedId(53), u"ErrorPasswordVerify", u"ErrorPasswordVerifyImg"},
        };
        // Relies on the codes of the error texts and of the marks being consecutive, in the order
        // of the rules.
        for (uint32_t k = 0; k < ACT_CR_EMAIL_RULES; ++k) {
            StaticText(page, ERROR_TEXT_STYLES, ACT_CR_EMAIL_CHILD_ERROR_EMAIL + k, errors[k].coded, errors[k].name);
            Mark(page, ACT_CR_EMAIL_CHILD_MARK_EMAIL + k, errors[k].markName);
        }
        FrameApplyForm(page, u"ActCrEmail");
        FrameSubclass(page, CtlDefDlgProc, 0);
        FrameSubclass(page, ActPageBorderProc, 4);
    }
    void OnChildNotify(const FrameMsgNotify* n) override {
        const uint32_t code = n->childCode;
        // The test keeps the index below within 0 to ACT_CR_EMAIL_RULES - 1, so a click on an
        // error text puts the focus in the box it speaks of.
        if (code >= ACT_CR_EMAIL_CHILD_ERROR_EMAIL && code < ACT_CR_EMAIL_CHILD_ERROR_EMAIL + ACT_CR_EMAIL_RULES) {
            if (n->notifyId == FRAME_NOTIFY_MOUSE_DOWN)
                FrameSetKeyFocus(Child(m_frameId, RULE_BOXES[code - ACT_CR_EMAIL_CHILD_ERROR_EMAIL]));
            return;
        }
        for (uint32_t box : RULE_BOXES)
            if (code == box && n->notifyId == CTL_EDIT_NOTIFY_CHANGED)
                Validate();
    }
    // Reads one box of each pair. The repeats serve just for checking, and Validate has compared
    // them by the time Create is enabled.
    void Read(ActCrEmailRecord* r) const {
        *r = ActCrEmailRecord{};
        CtlEditGetText(Child(m_frameId, ACT_CR_EMAIL_CHILD_EMAIL), std::size(r->email), r->email);
        CtlEditGetText(Child(m_frameId, ACT_CR_EMAIL_CHILD_PASSWORD), std::size(r->password), r->password);
    }

private:
    void Validate() {
        const uint32_t page = m_frameId;
        char16_t email[EMAIL_CHARS] = {}, again[EMAIL_CHARS] = {};
        char16_t password[PASSWORD_CHARS] = {}, repeated[PASSWORD_CHARS] = {};
        CtlEditGetText(Child(page, ACT_CR_EMAIL_CHILD_EMAIL), EMAIL_CHARS, email);
        CtlEditGetText(Child(page, ACT_CR_EMAIL_CHILD_VERIFY), EMAIL_CHARS, again);
        CtlEditGetText(Child(page, ACT_CR_EMAIL_CHILD_PASSWORD), PASSWORD_CHARS, password);
        CtlEditGetText(Child(page, ACT_CR_EMAIL_CHILD_PASSWORD_VERIFY), PASSWORD_CHARS, repeated);
        char16_t message[VALIDATOR_CHARS] = {};
        bool holds[ACT_CR_EMAIL_RULES];
        // A result of 0 means the address is accepted. The text written to message is not used
        // here.
        holds[0] = GmEmailValidate(message, email, VALIDATOR_CHARS, EMAIL_VALIDATION_FLAGS) == 0;
        // The repeat counts only once the address itself holds, so two empty boxes do not get a
        // good mark for being equal.
        holds[1] = holds[0] && !StrCmp(email, again, EMAIL_CHARS);
        holds[2] = StrLen(password) >= ACT_CR_PASSWORD_MIN_CHARS;
        // Same idea for the password: a short one typed twice matches but still fails, because
        // rule 2 does not hold.
        holds[3] = holds[2] && !StrCmp(password, repeated, PASSWORD_CHARS);
        // Both copies are wiped once the last rule that reads them has been worked out, so any new
        // password rule belongs above this line.
        ActWipeText(password, std::size(password));
        ActWipeText(repeated, std::size(repeated));
        bool all = true;
        // Goes through all the rules even after one has failed, so that each mark shows its own
        // state.
        for (uint32_t k = 0; k < ACT_CR_EMAIL_RULES; ++k) {
            ShowMark(Child(page, ACT_CR_EMAIL_CHILD_MARK_EMAIL + k), holds[k]);
            all = all && holds[k];
        }
        FrameNotifyParent(page, all ? NOTIFY_DONE : NOTIFY_NOT_DONE, nullptr, nullptr);
    }
};

}  // namespace actcreate

// Packs the first two characters into one number, the first in the low half: CA becomes
// 0x00410043. A null or empty code gives 0, and a single character leaves the high half 0.
uint32_t ActCrCountryValue(const char16_t* code) {
    if (!code || !code[0])
        return 0;
    return uint32_t(code[0]) | uint32_t(code[1]) << 16;
}

// The country list's ordering: nonzero when A belongs after B. Listed countries go by rank, so US
// (7) comes after GB (6), and both come before an unlisted one (8). Unlisted countries go by name,
// ignoring case.
int ActCrCountryAfter(const char16_t* nameA, uint32_t valueA, const char16_t* nameB, uint32_t valueB) {
    const unsigned rankA = actcreate::CountryRank(valueA), rankB = actcreate::CountryRank(valueB);
    if (rankA != rankB)
        return rankA > rankB;
    // Equal ranks within the table mean the same country, so the names need no comparison.
    if (rankA < std::size(actcreate::COUNTRIES_FIRST))
        return 0;
    return StrCmpI(nameA ? nameA : u"", nameB ? nameB : u"") > 0;
}

// Adds the wizard's styles to those of the base when asked for it, and leaves the rest to the
// instance handling of CActCreate.
int ActCreateProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        *static_cast<FrameMsgGetBase*>(msg)->styles |= actcreate::WIZARD_STYLES;
        return 0;
    }
    return UiCtlInstanceProc<actcreate::CActCreate>(hdr, msg, out);
}

int ActCreateLoginPageProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return UiCtlInstanceProc<actcreate::CActCreateLogin>(hdr, msg, out);
}

int ActCrAddressProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // The parameter holds the page object. While it is null, a read or write message goes on to
    // the general handling and no object is touched.
    if (hdr->param && *hdr->param) {
        // The cast holds because this procedure makes no instances other than CActCrAddress.
        auto* page = static_cast<actcreate::CActCrAddress*>(UiCtlInstanceGet(hdr));
        if (hdr->msgId == ACT_CREATE_MSG_READ && out) {
            page->Read(static_cast<ActCrAddressRecord*>(out));
            // A return of 1 marks the message as handled.
            return 1;
        }
        if (hdr->msgId == ACT_CREATE_MSG_WRITE && msg) {
            page->Write(*static_cast<const ActCrAddressRecord*>(msg));
            return 1;
        }
    }
    return UiCtlInstanceProc<actcreate::CActCrAddress>(hdr, msg, out);
}

int ActCrEmailProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // Like the address page's read, this needs both a record to fill and a live page object. There
    // is no matching write message for this page.
    if (hdr->msgId == ACT_CREATE_MSG_READ && out && hdr->param && *hdr->param) {
        static_cast<actcreate::CActCrEmail*>(UiCtlInstanceGet(hdr))->Read(static_cast<ActCrEmailRecord*>(out));
        return 1;
    }
    return UiCtlInstanceProc<actcreate::CActCrEmail>(hdr, msg, out);
}
