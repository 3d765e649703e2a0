#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/controls/ctl.h"
#include "engine/frame/frametest.h"

namespace {

constexpr uint32_t TAB = 22;
constexpr uint32_t ALT = 1, CTRL = 2, SHIFT = 4;

class CtlFixture : public FrmFixture {
protected:
    uint32_t Dialog(const std::string& name, uint32_t parent = 0, uint32_t styles = 0) {
        return Name(FrameCreate(parent, styles, 0, CtlDefDlgProc, nullptr), name);
    }
    uint32_t Control(const std::string& name, uint32_t parent, uint32_t styles = CTL_STYLE_TABSTOP) {
        return Name(FrameCreate(parent, styles, 0, CtlDefProc, nullptr), name);
    }
    uint32_t Plain(const std::string& name, uint32_t parent, uint32_t styles = 0) {
        return Name(FrameCreate(parent, styles, 0, FrmBaseProc, nullptr), name);
    }
    uint32_t Name(uint32_t id, const std::string& name) {
        g_frmNames[id] = name;
        return id;
    }
    void Key(uint32_t frameId, uint32_t code, uint32_t modifiers) {
        FrameMsgKey key{code, 0, modifiers};
        FrameSendInternal(FrameFromId(frameId), FRAME_MSG_KEY_DOWN, &key, nullptr);
    }
    void Click(uint32_t frameId, uint32_t button) {
        FrameMsgMouse mouse{};
        mouse.button = button;
        mouse.x = mouse.y = 1;
        FrameSendInternal(FrameFromId(frameId), FRAME_MSG_MOUSE_DOWN, &mouse, nullptr);
    }
    std::string Focus() { return FrmName(FrameGetKeyFocus()); }
};

using CtlFocus = CtlFixture;

TEST_F(CtlFocus, TabWalksTheDialogInPostOrder) {
    uint32_t d = Dialog("D");
    uint32_t a = Control("A", d);
    uint32_t g = Plain("G", d);  // not a control: never offered, its children are
    uint32_t b = Control("B", g);
    uint32_t c = Control("C", g);
    uint32_t k = Control("K", d);  // a control holding a control
    uint32_t e = Control("E", k);
    uint32_t h = Plain("H", d, FRAME_STYLE_HIDDEN);
    Control("F", h);  // inside a hidden container
    uint32_t x = Control("X", d);
    FrameEnable(x, 0);
    uint32_t q = Control("Q", d, CTL_STYLE_TABSTOP | FRAME_STYLE_HIDDEN);
    uint32_t n = Control("N", d, 0);  // no tab stop
    uint32_t p = Plain("P", d);
    uint32_t r = Control("R", p);
    FrameEnable(p, 0);  // R sits in a disabled container
    uint32_t l = Control("L", d);
    (void)b, (void)c, (void)q, (void)n, (void)r;

    struct Case {
        const char* from;
        uint32_t code;
        uint32_t modifiers;
        const char* to;
    } cases[] = {
        {"A", TAB, 0, "B"},
        {"B", TAB, 0, "C"},
        {"C", TAB, 0, "E"},  // K's subtree: E before K
        {"E", TAB, 0, "L"},  // going up, K itself is not offered
        {"K", TAB, 0, "L"},  // its own subtree is skipped
        {"L", TAB, 0, "A"},  // wraps inside the dialog
        {"A", TAB, SHIFT, "L"},  // backward wrap: from the dialog's last child
        {"L", TAB, SHIFT, "E"},  // backward, children still come first
        {"E", TAB, SHIFT, "C"},
        {"B", TAB, SHIFT, "A"},
        {"A", TAB, CTRL, "A"},
        {"A", TAB, ALT, "A"},
        {"A", TAB, CTRL | SHIFT, "A"},
        {"A", 20, 0, "A"},  // Enter
    };
    std::map<std::string, uint32_t> ids{{"A", a}, {"B", b}, {"C", c}, {"E", e},
                                        {"K", k}, {"L", l}};
    for (const Case& t : cases) {
        ASSERT_EQ(FrameSetKeyFocus(ids[t.from]), 1) << t.from;
        Key(ids[t.from], t.code, t.modifiers);
        EXPECT_EQ(Focus(), t.to) << t.from << " key " << t.code << " mod " << t.modifiers;
        FrameSetKeyFocus(0);
    }
    (void)g;
}

TEST_F(CtlFocus, WalkResultsAndNestedDialogs) {
    uint32_t outer = Dialog("outer");
    uint32_t a = Control("A", outer);
    uint32_t inner = Dialog("inner", outer);
    uint32_t b = Control("B", inner);
    uint32_t c = Control("C", inner);
    // The walk never leaves the nearest dialog: from C it wraps to B.
    FrameSetKeyFocus(c);
    Key(c, TAB, 0);
    EXPECT_EQ(Focus(), "B");

    // A visitor that takes nothing: the walk comes round to its start.
    auto none = [](uint32_t, uintptr_t) -> uint32_t { return 0; };
    EXPECT_EQ(CtlDefMoveFocus(b, 0, none, 0), b);
    EXPECT_EQ(CtlDefMoveFocus(0, 0, none, 0), 0u);
    // Outside every dialog the walk ends with 0.
    uint32_t loose = Control("loose", 0);
    EXPECT_EQ(CtlDefMoveFocus(loose, CTL_FOCUS_SKIP_START, none, 0), 0u);
    // The visitor's own answer ends the walk; the order is post-order.
    static std::vector<uint32_t> s_seen;
    s_seen.clear();
    auto record = [](uint32_t frameId, uintptr_t param) -> uint32_t {
        s_seen.push_back(frameId);
        return frameId == param ? 77 : 0;
    };
    EXPECT_EQ(CtlDefMoveFocus(a, 0, record, c), 77u);
    EXPECT_EQ(s_seen, (std::vector<uint32_t>{a, b, c}));

    // A visitor that destroys the start frame ends the walk.
    auto destroyStart = [](uint32_t frameId, uintptr_t param) -> uint32_t {
        if (frameId != param)
            FrameDestroy(uint32_t(param));
        return 0;
    };
    EXPECT_EQ(CtlDefMoveFocus(b, CTL_FOCUS_SKIP_START, destroyStart, b), 0u);
    EXPECT_FALSE(FrameIsValid(b));
}

TEST_F(CtlFocus, NoDialogOrNoTabStopKeepsTheFocus) {
    uint32_t y = Control("Y", 0);
    uint32_t z = Control("Z", 0);
    FrameSetKeyFocus(z);
    Key(z, TAB, 0);
    EXPECT_EQ(Focus(), "Z");  // outside any dialog
    (void)y;

    uint32_t d = Dialog("D");
    uint32_t plain = Control("plain", d, 0);
    FrameSetKeyFocus(plain);
    Key(plain, TAB, 0);
    EXPECT_EQ(Focus(), "plain");
    Key(plain, TAB, SHIFT);
    EXPECT_EQ(Focus(), "plain");
    // Given the focus, a dialog without tab stops keeps none.
    FrameSetKeyFocus(d);
    EXPECT_EQ(FrameGetKeyFocus(), 0u);
}

TEST_F(CtlFocus, DialogFocusClicksAndActivation) {
    uint32_t d = Dialog("D");
    uint32_t n = Control("N", d, 0);
    Control("A", d);
    uint32_t b = Control("B", d);
    uint32_t other = Control("other", 0);

    FrameSetKeyFocus(d);  // the dialog passes the focus to its first tab stop
    EXPECT_EQ(Focus(), "A");

    // A left click gives a tab stop the focus; the right button does not,
    // nor does a click on a control that is no tab stop.
    Click(b, 1);
    EXPECT_EQ(Focus(), "A");
    Click(b, 0);
    EXPECT_EQ(Focus(), "B");
    Click(n, 0);
    EXPECT_EQ(Focus(), "B");

    // A click on the dialog keeps a focus inside it and pulls one from
    // outside to its first tab stop.
    Click(d, 1);
    EXPECT_EQ(Focus(), "B");
    FrameSetKeyFocus(other);
    Click(d, 1);
    EXPECT_EQ(Focus(), "A");

    FrameSetKeyFocus(other);
    FrameSendInternal(FrameFromId(d), FRAME_MSG_ACTIVATE, nullptr, nullptr);
    EXPECT_EQ(Focus(), "other");  // deactivation does nothing
    FrameSendInternal(FrameFromId(d), FRAME_MSG_ACTIVATE, reinterpret_cast<void*>(1), nullptr);
    EXPECT_EQ(Focus(), "A");
}

TEST_F(CtlFocus, DisablingADialogSparesPopupSubtrees) {
    uint32_t d = Dialog("D");
    uint32_t a = Control("A", d);
    uint32_t g = Plain("G", d);
    uint32_t b = Control("B", g);
    uint32_t pop = Plain("pop", d, FRAME_STYLE_POPUP);
    uint32_t c = Control("C", pop);
    FrameEnable(c, 0);  // its own state is left alone either way

    FrameEnable(d, 0);
    for (uint32_t id : {a, g, b})
        EXPECT_FALSE(FrameIsEnabled(id)) << FrmName(id);
    EXPECT_TRUE(FrameIsEnabled(pop));
    FrameEnable(d, 1);
    for (uint32_t id : {a, g, b, pop})
        EXPECT_TRUE(FrameIsEnabled(id)) << FrmName(id);
    EXPECT_FALSE(FrameIsEnabled(c));
}

TEST_F(CtlFocus, DefaultProceduresCheckTheirFrames) {
    // Laid under a class that names no base, the default procedures are not
    // in the chain of the frame they are called for.
    uint32_t plain = Plain("plain", 0);
    FrameMsgCreate create{nullptr};
    uintptr_t slot = 0;
    CtlMsgHdr hdr{plain, FRAME_MSG_CREATE, &slot, 0, 0, 0};
    EXPECT_ASSERT(CtlDefProc(&hdr, &create, nullptr), "FrameHasClass(frameId, CtlDefProc)");
    EXPECT_ASSERT(CtlDefDlgProc(&hdr, &create, nullptr),
                  "FrameHasClass(frameId, CtlDefDlgProc)");
}

TEST_F(CtlFocus, ControlsLeaveTheBackgroundToTheirSkin) {
    // Element 0 (the background) stops at CtlDefProc; other elements go on
    // to the frame system's solid quads.
    uint32_t control = Control("C", 0, 0);
    uint32_t bare = FrameCreate(0, 0, 0, FrameBaseProc, nullptr);
    auto drawElement = [](const CtlMsgHdr* hdr, void* msg, void* out) -> int {
        if (hdr->msgId == FRAME_MSG_DRAW_BACKGROUND) {
            FrameRectF rect{0, 0, 10, 10};
            FrameSendDrawMsg(hdr->frameId, 1, 0, &rect, 3, nullptr);
        }
        return FrameDefProc(hdr, msg, out);
    };
    FrameSubclass(control, drawElement, 0);
    FrameSetPosition(control, {0, 0}, {50, 50});
    FrameSetPosition(bare, {0, 0}, {50, 50});
    FrameRender(0);
    const HGrModel* models = nullptr;
    EXPECT_EQ(FrameContentGetModels(control, 0, &models), 0u);
    EXPECT_EQ(FrameContentGetModels(control, 3, &models), 1u);
    EXPECT_EQ(FrameContentGetModels(bare, 0, &models), 1u);
}

// A control written with the instance template: logs its handlers and
// answers message 71 with a word.
struct TestCtl : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlDefProc;
    static inline std::vector<std::string> s_log;

    void OnCreate(const CtlMsgHdr*, void* createParam) {
        s_log.push_back("create " + std::to_string(uintptr_t(createParam)));
    }
    void OnLayout(Ui::CLayout* layout) override {
        s_log.push_back(layout == &m_layout && layout->GetFrame() == m_frameId ? "layout"
                                                                                : "bad layout");
    }
    void OnDestroy(const CtlMsgHdr*) { s_log.push_back("destroy"); }
    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        if (hdr->msgId == 71) {
            s_log.push_back("71 " + std::to_string(reinterpret_cast<uintptr_t>(msg)));
            if (out)
                *static_cast<uintptr_t*>(out) = 5;
        }
    }
};

int TestCtlProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<TestCtl>(hdr, msg, out);
}

using CtlInstance = CtlFixture;

TEST_F(CtlInstance, LivesFromCreateToDestroy) {
    TestCtl::s_log.clear();
    uint32_t id = FrameCreate(0, 0, 0, TestCtlProc, reinterpret_cast<void*>(42));
    EXPECT_TRUE(FrameHasClass(id, CtlDefProc));
    EXPECT_EQ(TestCtl::s_log, (std::vector<std::string>{"create 42", "layout"}));

    // Messages reach the instance and go on down the chain.
    EXPECT_EQ(CtlGetValue71(id), 5u);
    EXPECT_EQ(CtlSendValue71(id, 9), 0);
    EXPECT_EQ(TestCtl::s_log.back(), "71 9");
    // A class laid over the control sees the message first.
    auto over = [](const CtlMsgHdr* hdr, void* msg, void* out) -> int {
        if (hdr->msgId >= FRAME_MSG_EX)
            TestCtl::s_log.push_back("over " + std::to_string(hdr->msgId));
        return FrameDefProc(hdr, msg, out);
    };
    FrameSubclass(id, over, 0);
    TestCtl::s_log.clear();
    CtlSendValue71(id, 3);
    EXPECT_EQ(TestCtl::s_log, (std::vector<std::string>{"over 71", "71 3"}));

    FrameDestroy(id);
    EXPECT_EQ(TestCtl::s_log.back(), "destroy");
}

TEST_F(CtlInstance, MissingInstanceAsserts) {
    uint32_t id = FrameCreate(0, 0, 0, TestCtlProc, nullptr);
    uintptr_t empty = 0;
    CtlMsgHdr hdr{id, 71, &empty, 0, 0, 1};
    EXPECT_ASSERT(TestCtlProc(&hdr, nullptr, nullptr), "hdr.param == NULL || *hdr.param != NULL");
    EXPECT_ASSERT(CtlInstanceGet(&hdr), "*hdr.param");
    hdr.param = nullptr;
    EXPECT_ASSERT(CtlInstanceGet(&hdr), "hdr.param");
    uintptr_t taken = 1;
    CtlMsgHdr create{id, FRAME_MSG_CREATE, &taken, 0, 0, 1};
    FrameMsgCreate record{nullptr};
    EXPECT_ASSERT(TestCtlProc(&create, &record, nullptr), "!*hdr.param");
}

// Answers the wrapper shapes with what it was sent, so the test sees what
// each wrapper put in the message and where it looked for the answer.
std::vector<std::pair<uint32_t, uintptr_t>> g_ctlSent;
int EchoProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId < FRAME_MSG_EX)
        return FrameDefProc(hdr, msg, out);
    g_ctlSent.push_back({hdr->msgId, reinterpret_cast<uintptr_t>(msg)});
    auto* words = static_cast<uintptr_t*>(out);
    if (hdr->msgId == 70 && words) {  // a pair
        words[0] = 11;
        words[1] = 12;
    } else if (hdr->msgId == 72 && words) {
        words[0] = 100 + reinterpret_cast<uintptr_t>(msg);
    }
    return int(hdr->msgId);
}

using CtlWrap = CtlFixture;

TEST_F(CtlWrap, ShapesCarryTheirWords) {
    uint32_t echo = FrameCreate(0, 0, 0, EchoProc, nullptr);
    uint32_t mute = Control("mute", 0);
    g_ctlSent.clear();

    EXPECT_EQ(CtlSendMsg81(echo), 81);
    EXPECT_EQ(CtlSendValue78(echo, 0x1234), 78);
    EXPECT_EQ(g_ctlSent.back(), (std::pair<uint32_t, uintptr_t>{78, 0x1234}));
    uintptr_t first = 0, second = 0;
    CtlQueryPair70(echo, &first, &second);
    EXPECT_EQ(first, 11u);
    EXPECT_EQ(second, 12u);
    CtlQueryPair70(echo, nullptr, &second);  // either output may be left out
    EXPECT_EQ(CtlQueryValue72(echo), 100u);
    EXPECT_EQ(g_ctlSent.size(), 5u);

    // A pair and an argument list arrive as records of words.
    static uintptr_t s_record[3];
    auto keep = [](const CtlMsgHdr* hdr, void* msg, void*) -> int {
        if (hdr->msgId >= FRAME_MSG_EX)
            std::memcpy(s_record, msg, hdr->msgId == 76 ? 3 * sizeof(uintptr_t)
                                                          : 2 * sizeof(uintptr_t));
        return 0;
    };
    uint32_t keeper = FrameCreate(0, 0, 0, keep, nullptr);
    CtlSendPair73(keeper, 7, 8);
    EXPECT_EQ(s_record[0], 7u);
    EXPECT_EQ(s_record[1], 8u);
    CtlSendArgs76(keeper, 5, 6u, 7);
    EXPECT_EQ(s_record[0], 5u);
    EXPECT_EQ(s_record[2], 7u);

    // Nothing answers on a bare control: getters give 0, pairs stay 0.
    EXPECT_EQ(CtlGetValue73(mute), 0u);
    EXPECT_EQ(CtlQueryValue70(mute), 0u);
    EXPECT_EQ(CtlQueryIndexed70(mute, 3), 0u);
    first = second = 9;
    CtlQueryPair70(mute, &first, &second);
    EXPECT_EQ(first + second, 0u);
    EXPECT_EQ(CtlSendMsg70(mute), 0);
}

}  // namespace
