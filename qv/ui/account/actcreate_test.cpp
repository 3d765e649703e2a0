// The account creation wizard as a player walks it: its three states and
// their pages, the address and e-mail rules that open the way on, the
// submission with the login client's requests recorded, and the creation
// result. The login server's side is in the flow tests (qv/ui/uiflow_test).
#include "qv/ui/account/actcreate.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "engine/text/text.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/account/acttest.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace actcreatetest {

std::vector<std::string> g_createRequests;

std::string CreateNarrow(const char16_t* text) {
    std::string s;
    for (; text && *text; ++text)
        s += char(*text);
    return s;
}

void CaptureCreateRequest(const char* request, const char16_t* text, const char16_t* secret, uint32_t value) {
    std::string line = request;
    if (text)
        line += " " + CreateNarrow(text);
    if (secret)
        line += " " + CreateNarrow(secret);
    if (std::string(request) == "cancel")
        line += " " + std::to_string(value);
    g_createRequests.push_back(line);
}

std::vector<std::string> TakeCreateRequests() {
    return std::exchange(g_createRequests, {});
}

class UiAcctCreate : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
        GcTestReset();
        g_createRequests.clear();
        GcTestCaptureRequests(CaptureCreateRequest);
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        GcTestReset();
        UiFixture::TearDown();
    }
    void Open() {
        uint32_t territory = uint32_t(-1);
        m_wizard = MakeChild(ActCreateProc, 0, {800, 600}, &territory);
        Take();
    }
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_wizard, code); }
    uint32_t PageChild(uint32_t page, uint32_t code) const { return FrameGetChild(Child(page), code); }
    static void Notify(uint32_t child, uint32_t id, uintptr_t data = 0) {
        ASSERT_TRUE(child);
        FrameNotifyParent(child, id, reinterpret_cast<void*>(data), nullptr);
    }
    void Click(uint32_t code) { Notify(Child(code), CTLBTN_NOTIFY_CLICKED); }
    // Types into a page's box as the player does: the box tells its page.
    void Type(uint32_t page, uint32_t code, const char16_t* text) {
        const uint32_t box = PageChild(page, code);
        CtlEditSetText(box, text);
        Notify(box, CTL_EDIT_NOTIFY_CHANGED);
    }
    std::u16string Typed(uint32_t page, uint32_t code) const {
        char16_t text[128] = {};
        CtlEditGetText(PageChild(page, code), 128, text);
        return text;
    }
    // Picks the first country (a real one) or the no-country entry.
    void ChooseCountry(bool real) {
        const uint32_t list = PageChild(ACT_CREATE_CHILD_ADDRESS, ACT_CR_ADDRESS_CHILD_COUNTRY);
        const uint32_t none = ActCrCountryValue(u"__");
        for (uint32_t i = 0; i < CtlGetValueByParam74(list); ++i) {
            if ((CtlDropListGetItemValue(list, i) == none) != real) {
                CtlSendValue81(list, i);
                Notify(list, CTL_DROPLIST_NOTIFY_CHANGED, i);
                return;
            }
        }
        ADD_FAILURE() << "no such entry";
    }
    uintptr_t MarkImage(uint32_t page, uint32_t code) const {
        uintptr_t index = 99;
        FrameSendMsg(PageChild(page, code), 71, nullptr, &index);
        return index;
    }
    std::u16string Title() const { return ActStored(Child(ACT_CREATE_CHILD_TITLE)); }
    bool Shown(uint32_t code) const { return Child(code) && FrameIsShown(Child(code)); }
    bool Enabled(uint32_t code) const { return Child(code) && FrameIsEnabled(Child(code)); }
    // The choice made and the address page filled: the wizard stands on
    // the e-mail page.
    void ToEmailPage() {
        Open();
        Notify(PageChild(ACT_CREATE_CHILD_LOGIN, ACT_CREATE_LOGIN_CHILD_CREATE), CTLBTN_NOTIFY_CLICKED);
        Click(ACT_CREATE_CHILD_NEXT);
        Type(ACT_CREATE_CHILD_ADDRESS, ACT_CR_ADDRESS_CHILD_FIRST, u"Ada");
        Type(ACT_CREATE_CHILD_ADDRESS, ACT_CR_ADDRESS_CHILD_LAST, u"Lark");
        Type(ACT_CREATE_CHILD_ADDRESS, ACT_CR_ADDRESS_CHILD_ADDRESS1, u"1 Mill Lane");
        Type(ACT_CREATE_CHILD_ADDRESS, ACT_CR_ADDRESS_CHILD_CITY, u"Fenwick");
        Type(ACT_CREATE_CHILD_ADDRESS, ACT_CR_ADDRESS_CHILD_POSTAL, u"FW1");
        ChooseCountry(true);
        Click(ACT_CREATE_CHILD_NEXT);
    }
    void FillEmail(const char16_t* email, const char16_t* again, const char16_t* password,
                   const char16_t* repeated) {
        Type(ACT_CREATE_CHILD_EMAIL, ACT_CR_EMAIL_CHILD_EMAIL, email);
        Type(ACT_CREATE_CHILD_EMAIL, ACT_CR_EMAIL_CHILD_VERIFY, again);
        Type(ACT_CREATE_CHILD_EMAIL, ACT_CR_EMAIL_CHILD_PASSWORD, password);
        Type(ACT_CREATE_CHILD_EMAIL, ACT_CR_EMAIL_CHILD_PASSWORD_VERIFY, repeated);
    }
    static void Event(const void* data, uint32_t bytes) {
        FrameMsgPosted posted{GC_EVENT_ACCOUNT_CREATE, 0, bytes, data};
        FrameBroadcastInternal(FRAME_MSG_EVENT_66, &posted, nullptr);
    }
    static void Result(int32_t code) { Event(&code, sizeof code); }
    bool PagesEnabled() const {
        for (uint32_t code : {ACT_CREATE_CHILD_EMAIL, ACT_CREATE_CHILD_CREATE, ACT_CREATE_CHILD_PREV})
            if (!Enabled(code))
                return false;
        return true;
    }

    LogQueueNode* m_log = nullptr;
    uint32_t m_wizard = 0;
};

}  // namespace actcreatetest

using namespace actcreatetest;

// The order of the country list: no country, the seven countries listed
// first in their order, then the rest by name whatever the letters' case.
TEST(UiAcctCreateCountries, TheListedFirstThenByNameIgnoringCase) {
    struct Entry {
        std::u16string name, code;
    };
    std::vector<Entry> entries = {{u"zambia", u"ZM"},  {u"United States", u"US"}, {u"Albania", u"AL"},
                                  {u"Canada", u"CA"},  {u"bhutan", u"BT"},        {u"Germany", u"DE"},
                                  {u"None", u"__"},    {u"United Kingdom", u"GB"}, {u"France", u"FR"},
                                  {u"Spain", u"ES"},   {u"Italy", u"IT"},         {u"Chad", u"TD"}};
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return ActCrCountryAfter(b.name.c_str(), ActCrCountryValue(b.code.c_str()), a.name.c_str(),
                                 ActCrCountryValue(a.code.c_str())) != 0;
    });
    std::vector<std::u16string> codes;
    for (const Entry& e : entries)
        codes.push_back(e.code);
    EXPECT_EQ(codes, (std::vector<std::u16string>{u"__", u"CA", u"FR", u"DE", u"IT", u"ES", u"GB", u"US", u"AL",
                                                   u"BT", u"TD", u"ZM"}));
}

// The three states with their pages and titles; the address page opens
// the way on only when complete with a country (address line 2 alone will
// do, "__" never); back and forward again keep both pages' texts and the
// links.
TEST_F(UiAcctCreate, TheStatesPagesAndTheirLinks) {
    Open();
    EXPECT_EQ(Title(), TextBuildCodedId(ACT_CREATE_TEXT_CHOICE));
    EXPECT_TRUE(Shown(ACT_CREATE_CHILD_LOGIN));
    EXPECT_TRUE(Shown(ACT_CREATE_CHILD_CANCEL));
    EXPECT_TRUE(Shown(ACT_CREATE_CHILD_BOTTOM_BAR));
    EXPECT_TRUE(Shown(ACT_CREATE_CHILD_NEXT));
    EXPECT_FALSE(Enabled(ACT_CREATE_CHILD_NEXT));
    EXPECT_FALSE(Shown(ACT_CREATE_CHILD_PREV));
    EXPECT_FALSE(Child(ACT_CREATE_CHILD_ADDRESS));
    EXPECT_FALSE(Child(ACT_CREATE_CHILD_EMAIL));

    Notify(PageChild(ACT_CREATE_CHILD_LOGIN, ACT_CREATE_LOGIN_CHILD_CREATE), CTLBTN_NOTIFY_CLICKED);
    EXPECT_TRUE(Enabled(ACT_CREATE_CHILD_NEXT));
    Click(ACT_CREATE_CHILD_NEXT);
    EXPECT_EQ(Title(), TextBuildCodedId(ACT_CREATE_TEXT_ADDRESS));
    EXPECT_TRUE(Shown(ACT_CREATE_CHILD_ADDRESS));
    EXPECT_FALSE(Shown(ACT_CREATE_CHILD_LOGIN));
    EXPECT_FALSE(Shown(ACT_CREATE_CHILD_CANCEL));
    EXPECT_TRUE(Shown(ACT_CREATE_CHILD_PREV));
    EXPECT_FALSE(Enabled(ACT_CREATE_CHILD_NEXT));

    const uint32_t page = ACT_CREATE_CHILD_ADDRESS;
    Type(page, ACT_CR_ADDRESS_CHILD_FIRST, u"Ada");
    Type(page, ACT_CR_ADDRESS_CHILD_LAST, u"Lark");
    Type(page, ACT_CR_ADDRESS_CHILD_ADDRESS2, u"Flat 2");
    Type(page, ACT_CR_ADDRESS_CHILD_CITY, u"Fenwick");
    Type(page, ACT_CR_ADDRESS_CHILD_POSTAL, u"FW1");
    EXPECT_FALSE(Enabled(ACT_CREATE_CHILD_NEXT));  // "__" still chosen
    EXPECT_EQ(MarkImage(page, ACT_CR_ADDRESS_CHILD_MARK), ACT_CR_MARK_BAD);
    ChooseCountry(true);
    EXPECT_TRUE(Enabled(ACT_CREATE_CHILD_NEXT));
    EXPECT_EQ(MarkImage(page, ACT_CR_ADDRESS_CHILD_MARK), ACT_CR_MARK_GOOD);
    Type(page, ACT_CR_ADDRESS_CHILD_CITY, u"");
    EXPECT_FALSE(Enabled(ACT_CREATE_CHILD_NEXT));
    Type(page, ACT_CR_ADDRESS_CHILD_CITY, u"Fenwick");
    ChooseCountry(false);
    EXPECT_FALSE(Enabled(ACT_CREATE_CHILD_NEXT));
    EXPECT_EQ(MarkImage(page, ACT_CR_ADDRESS_CHILD_MARK), ACT_CR_MARK_BAD);
    ChooseCountry(true);

    Click(ACT_CREATE_CHILD_NEXT);
    EXPECT_EQ(Title(), TextBuildCodedId(ACT_CREATE_TEXT_EMAIL));
    EXPECT_TRUE(Shown(ACT_CREATE_CHILD_EMAIL));
    EXPECT_FALSE(Shown(ACT_CREATE_CHILD_ADDRESS));
    EXPECT_FALSE(Shown(ACT_CREATE_CHILD_NEXT));
    EXPECT_TRUE(Shown(ACT_CREATE_CHILD_CREATE));
    EXPECT_FALSE(Enabled(ACT_CREATE_CHILD_CREATE));
    FillEmail(u"ada@example.test", u"ada@example.test", u"seven77", u"seven77");
    EXPECT_TRUE(Enabled(ACT_CREATE_CHILD_CREATE));

    Click(ACT_CREATE_CHILD_PREV);
    EXPECT_EQ(Title(), TextBuildCodedId(ACT_CREATE_TEXT_ADDRESS));
    EXPECT_EQ(Typed(page, ACT_CR_ADDRESS_CHILD_ADDRESS2), u"Flat 2");
    EXPECT_TRUE(Enabled(ACT_CREATE_CHILD_NEXT));
    Click(ACT_CREATE_CHILD_NEXT);
    EXPECT_EQ(Typed(ACT_CREATE_CHILD_EMAIL, ACT_CR_EMAIL_CHILD_EMAIL), u"ada@example.test");
    EXPECT_TRUE(Enabled(ACT_CREATE_CHILD_CREATE));
    // Nothing went to the login server on the way.
    EXPECT_TRUE(TakeCreateRequests().empty());
}

// The e-mail page's four rules and their marks; Create stays disabled
// while any fails. A password needs more than six characters.
TEST_F(UiAcctCreate, TheEmailRulesAndCreate) {
    struct Case {
        const char* name;
        const char16_t *email, *again, *password, *repeated;
        bool holds[ACT_CR_EMAIL_RULES];
    } cases[] = {
        {"all hold", u"ada@example.test", u"ada@example.test", u"seven77", u"seven77", {true, true, true, true}},
        {"six characters", u"ada@example.test", u"ada@example.test", u"six666", u"six666", {true, true, false, false}},
        {"passwords differ", u"ada@example.test", u"ada@example.test", u"seven77", u"seven78",
         {true, true, true, false}},
        {"addresses differ", u"ada@example.test", u"ada@example.tes", u"seven77", u"seven77",
         {true, false, true, true}},
        {"no address", u"not-an-address", u"not-an-address", u"seven77", u"seven77", {false, false, true, true}},
        {"empty", u"", u"", u"", u"", {false, false, false, false}},
    };
    ToEmailPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillEmail(c.email, c.again, c.password, c.repeated);
        bool all = true;
        for (uint32_t k = 0; k < ACT_CR_EMAIL_RULES; ++k) {
            EXPECT_EQ(MarkImage(ACT_CREATE_CHILD_EMAIL, ACT_CR_EMAIL_CHILD_MARK_EMAIL + k),
                      c.holds[k] ? ACT_CR_MARK_GOOD : ACT_CR_MARK_BAD)
                << k;
            all = all && c.holds[k];
        }
        EXPECT_EQ(Enabled(ACT_CREATE_CHILD_CREATE), all);
    }
    // An error text takes the key focus to its box.
    for (uint32_t k = 0; k < ACT_CR_EMAIL_RULES; ++k) {
        FrameMsgMouse mouse{};
        FrameNotifyInternal(FrameFromId(PageChild(ACT_CREATE_CHILD_EMAIL, ACT_CR_EMAIL_CHILD_ERROR_EMAIL + k)),
                            FRAME_NOTIFY_MOUSE_DOWN, &mouse, nullptr);
        EXPECT_EQ(FrameGetKeyFocus(), PageChild(ACT_CREATE_CHILD_EMAIL, ACT_CR_EMAIL_CHILD_EMAIL + 2 * k)) << k;
    }
}

// Create sends the e-mail and password under the wait dialog with every
// page disabled; 0 confirms and sends the address, and the confirmation's
// closing fades the wizard out, tells the parent and logs out; 1 gives the
// pages back; any other code shows the error, whose closing gives them
// back; the wait's cancel cancels the creation; a record of another size
// is logged and changes nothing.
TEST_F(UiAcctCreate, SubmissionAndItsResults) {
    ToEmailPage();
    FillEmail(u"Ada@Example.test", u"Ada@Example.test", u"seven77", u"seven77");
    Click(ACT_CREATE_CHILD_CREATE);
    EXPECT_EQ(TakeCreateRequests(), std::vector<std::string>{"account-login Ada@Example.test seven77"});
    EXPECT_TRUE(Child(ACT_CREATE_CHILD_WAIT));
    EXPECT_FALSE(Enabled(ACT_CREATE_CHILD_EMAIL));
    EXPECT_FALSE(Enabled(ACT_CREATE_CHILD_PREV));

    Notify(Child(ACT_CREATE_CHILD_WAIT), DLG_MSG_NOTIFY_CANCEL);
    EXPECT_EQ(TakeCreateRequests(), std::vector<std::string>{"cancel 0"});
    const uint8_t shortRecord[2] = {};
    Event(shortRecord, sizeof shortRecord);
    EXPECT_TRUE(Child(ACT_CREATE_CHILD_WAIT));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2,
                           u"Account creation: client event 13 of 2 bytes ignored (4 expected)"));
    Result(1);
    EXPECT_FALSE(Child(ACT_CREATE_CHILD_WAIT));
    EXPECT_TRUE(PagesEnabled());
    EXPECT_FALSE(Child(ACT_CREATE_CHILD_ERROR));

    Click(ACT_CREATE_CHILD_CREATE);
    TakeCreateRequests();
    Result(26);
    EXPECT_FALSE(Child(ACT_CREATE_CHILD_WAIT));
    ASSERT_TRUE(Child(ACT_CREATE_CHILD_ERROR));
    EXPECT_FALSE(PagesEnabled());
    EXPECT_TRUE(TakeCreateRequests().empty());
    Notify(Child(ACT_CREATE_CHILD_ERROR), UI_DIALOG_NOTIFY_OK);
    EXPECT_TRUE(PagesEnabled());

    Click(ACT_CREATE_CHILD_CREATE);
    TakeCreateRequests();
    Result(0);
    ASSERT_TRUE(Child(ACT_CREATE_CHILD_CONFIRM));
    const std::vector<std::string> sent = TakeCreateRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rfind("account-address Ada|Lark|1 Mill Lane||FW1|Fenwick|", 0), 0u) << sent[0];
    EXPECT_TRUE(Take().empty());
    Notify(Child(ACT_CREATE_CHILD_CONFIRM), UI_DIALOG_NOTIFY_OK);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{6});
    EXPECT_EQ(TakeCreateRequests(), std::vector<std::string>{"logout"});
}

// The address goes only from the e-mail page's state: a result that comes
// after the player went back sends none. Cancel on the choice page closes.
TEST_F(UiAcctCreate, TheAddressGoesOnlyFromTheEmailState) {
    ToEmailPage();
    FillEmail(u"ada@example.test", u"ada@example.test", u"seven77", u"seven77");
    Click(ACT_CREATE_CHILD_CREATE);
    Click(ACT_CREATE_CHILD_PREV);  // disabled for the player; the wizard still follows it
    TakeCreateRequests();
    Result(0);
    EXPECT_TRUE(Child(ACT_CREATE_CHILD_CONFIRM));
    EXPECT_TRUE(TakeCreateRequests().empty());
    FrameDestroy(m_wizard);

    Open();
    Click(ACT_CREATE_CHILD_CANCEL);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{6});
    EXPECT_EQ(TakeCreateRequests(), std::vector<std::string>{"logout"});
}

// The address record: read from the page (70) with the boxes' texts; an
// empty one written back (71) empties the boxes, chooses the no-country
// entry (no entry has an empty name) and closes the way on; the first one written
// again restores the boxes (cut at their fields' ends). The error text
// focuses the first box.
TEST_F(UiAcctCreate, TheAddressRecordRoundTrip) {
    ToEmailPage();
    Click(ACT_CREATE_CHILD_PREV);
    const uint32_t page = Child(ACT_CREATE_CHILD_ADDRESS);
    ActCrAddressRecord read{};
    FrameSendMsg(page, ACT_CREATE_MSG_READ, nullptr, &read);
    EXPECT_EQ(std::u16string(read.firstName), u"Ada");
    EXPECT_EQ(std::u16string(read.address1), u"1 Mill Lane");
    EXPECT_EQ(std::u16string(read.postalCode), u"FW1");
    ActCrAddressRecord empty{};
    FrameSendMsg(page, ACT_CREATE_MSG_WRITE, &empty, nullptr);
    EXPECT_EQ(Typed(ACT_CREATE_CHILD_ADDRESS, ACT_CR_ADDRESS_CHILD_FIRST), u"");
    const uint32_t list = PageChild(ACT_CREATE_CHILD_ADDRESS, ACT_CR_ADDRESS_CHILD_COUNTRY);
    EXPECT_EQ(CtlDropListGetItemValue(list, CtlGetValueByParam76(list)), ActCrCountryValue(u"__"));
    EXPECT_FALSE(Enabled(ACT_CREATE_CHILD_NEXT));
    // A record whose fields lack their ends is read within them.
    ActCrAddressRecord written = read;
    for (char16_t& c : written.city)
        c = u'x';
    FrameSendMsg(page, ACT_CREATE_MSG_WRITE, &written, nullptr);
    EXPECT_EQ(Typed(ACT_CREATE_CHILD_ADDRESS, ACT_CR_ADDRESS_CHILD_FIRST), u"Ada");
    EXPECT_EQ(Typed(ACT_CREATE_CHILD_ADDRESS, ACT_CR_ADDRESS_CHILD_CITY), std::u16string(27, u'x'));
    // The error text takes the key focus to the first name.
    FrameSetKeyFocus(PageChild(ACT_CREATE_CHILD_ADDRESS, ACT_CR_ADDRESS_CHILD_CITY));
    FrameMsgMouse mouse{};
    FrameNotifyInternal(FrameFromId(PageChild(ACT_CREATE_CHILD_ADDRESS, ACT_CR_ADDRESS_CHILD_ERROR)),
                        FRAME_NOTIFY_MOUSE_DOWN, &mouse, nullptr);
    EXPECT_EQ(FrameGetKeyFocus(), PageChild(ACT_CREATE_CHILD_ADDRESS, ACT_CR_ADDRESS_CHILD_FIRST));
}
