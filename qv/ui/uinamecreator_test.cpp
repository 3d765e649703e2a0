// The name creator against the text module's real name validation: the
// modes the home region offers, the rule lines, the marks in the box, the
// summary and the verdict the parent reads.
#include "qv/ui/uinamecreator.h"

#include <string>
#include <vector>

#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctledit.h"
#include "engine/frame/framepriv.h"
#include "engine/text/textname.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/uitest.h"

namespace {

// The marks the creator last gave its box, read by a class laid over it.
std::vector<uint32_t> g_marks;
int MarksProbeProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == CTLEDIT_MSG_SET_MARKS) {
        const auto* marks = static_cast<const CtlEditMarks*>(msg);
        g_marks.assign(marks->marks, marks->marks + marks->count);
    }
    return FrameDefProc(hdr, msg, out);
}

class UiNameCreator : public UiFixture {
protected:
    void TearDown() override {
        GcTestSetHomeRegion(0);
        UiFixture::TearDown();
    }
    uint32_t Make(uint32_t type, int32_t region) {
        GcTestSetHomeRegion(region);
        const uint32_t id = FrameCreate(m_parent, 0, 3, UiNameCreatorProc, reinterpret_cast<void*>(uintptr_t(type)));
        FrameSetPosition(id, {10, 10}, {400, 400});
        FrameSubclass(Edit(id), MarksProbeProc, 0);
        Redraw();
        return id;
    }
    static uint32_t Edit(uint32_t id) { return FrameGetChild(id, UI_NAME_CREATOR_CHILD_EDIT); }
    // The player types the name (each character a change).
    static void Type(uint32_t id, const std::u16string& name) {
        CtlEditSetText(Edit(id), u"");
        for (char16_t c : name) {
            FrameMsgChar msg{c, 0, 0};
            FrameSendInternal(FrameFromId(Edit(id)), FRAME_MSG_CHAR, &msg, nullptr);
        }
    }
    // The checks whose lines show, in line order, each with the text id it
    // shows (its passed or its failed text).
    static std::vector<std::pair<uint32_t, uint32_t>> Lines(uint32_t id) {
        std::vector<std::pair<uint32_t, uint32_t>> lines;
        for (uint32_t child = FrameGetRelative(id, FRAME_REL_FIRST_CHILD, 0); child;
             child = FrameGetRelative(id, FRAME_REL_NEXT_CHILD, child)) {
            const uint32_t code = FrameGetCode(child);
            if (code < UI_NAME_CREATOR_CHILD_RULES || !FrameIsShown(child))
                continue;
            CArray<char16_t> coded;
            FrameSendMsg(FrameGetChild(child, 1), CTLTEXT_MSG_GET_STORED, nullptr, &coded);
            lines.push_back({code - UI_NAME_CREATOR_CHILD_RULES, CodedTextId(coded.Ptr())});
        }
        return lines;
    }
    static std::u16string Summary(uint32_t id) {
        CArray<char16_t> coded;
        CtlTextMlGetCodedText(FrameGetChild(id, UI_NAME_CREATOR_CHILD_SUMMARY), &coded);
        return coded.Count() ? std::u16string(coded.Ptr()) : std::u16string();
    }
    static uint32_t Valid(uint32_t id) {
        uint32_t valid = 99;
        FrameSendMsg(id, UI_NAME_CREATOR_MSG_IS_VALID, nullptr, &valid);
        return valid;
    }
    static bool Shown(uint32_t id, uint32_t code) { return FrameIsShown(FrameGetChild(id, code)); }
};

std::u16string Coded(uint32_t textId, uint32_t number) {
    return TextBuildCoded(textId, {{TEXT_PARAM_NUM1, number}});
}

std::u16string Coded(uint32_t textId) {
    return TextBuildCodedId(textId);
}

}  // namespace

// What the player sees for a name, by creator type, home region and mode.
TEST_F(UiNameCreator, TheLinesMarksAndSummaryFollowTheRulesOfTheMode) {
    using LineList = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case {
        const char* what;
        uint32_t type;
        int32_t region;
        unsigned listIndex;  // the mode chosen in the list
        std::u16string name;
        bool listShown;
        LineList lines;  // {check, text id}
        std::vector<uint32_t> marks;
        std::u16string summary;
        uint32_t valid;
    };
    const std::vector<uint32_t> none;
    const Case cases[] = {
        {"empty, English", UI_NAME_CREATOR_CHARACTER, 2, 0, u"", false,
         {{0, 1180}, {1, 1181}, {4, 1191}, {2, 1198}}, none, Coded(1171, 19), 0},
        {"the count used up", UI_NAME_CREATOR_CHARACTER, 2, 0, u"Abcdefghi Jklmnopqr", false,
         {{0, 1180}, {1, 1182}, {4, 1192}, {2, 1198}}, std::vector<uint32_t>(19, 0), Coded(1172), 1},
        {"too long", UI_NAME_CREATOR_CHARACTER, 0, 0, u"Abcdefghijk Lmnopqrstu", false,
         {{0, 1179}, {1, 1182}, {4, 1192}, {2, 1198}},
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}, Coded(1173), 0},
        {"a digit", UI_NAME_CREATOR_CHARACTER, -1, 0, u"Abc1 Defg", false,
         {{0, 1180}, {1, 1182}, {4, 1192}, {2, 1197}}, {0, 0, 0, 1, 0, 0, 0, 0, 0}, Coded(1171, 10), 0},
        {"Hangul, Korean", UI_NAME_CREATOR_CHARACTER, 1, 0, u"\xD64D\xAE38\xB3D9", true,
         {{0, 1180}, {1, 1182}, {3, 1190}, {2, 1202}}, {0, 0, 0}, Coded(1171, 16), 1},
        {"English in region 1", UI_NAME_CREATOR_GUILD_NAME, 1, 1, u"Blue Wolves", true,
         {{0, 1180}, {1, 1182}, {4, 1192}, {2, 1198}}, std::vector<uint32_t>(11, 0), Coded(1171, 20), 1},
        {"a tag", UI_NAME_CREATOR_GUILD_TAG, 1, 0, u"WOLF", false,
         {{0, 1180}, {1, 1182}, {5, 1206}, {2, 1204}}, {0, 0, 0, 0}, Coded(1172), 1},
        {"a tag in region 5", UI_NAME_CREATOR_GUILD_TAG, 5, 0, u"A B", false,
         {{0, 1180}, {1, 1182}, {5, 1205}, {2, 1204}}, {0, 1, 0}, Coded(1171, 1), 0},
    };
    for (const Case& c : cases) {
        g_marks.clear();
        const uint32_t id = Make(c.type, c.region);
        if (c.listIndex) {
            const uint32_t list = FrameGetChild(id, UI_NAME_CREATOR_CHILD_MODES);
            CtlSendValue81(list, c.listIndex);
            FrameNotifyParent(list, CTL_DROPLIST_NOTIFY_CHANGED, reinterpret_cast<void*>(uintptr_t(c.listIndex)),
                              nullptr);
        }
        Type(id, c.name);
        Redraw();
        EXPECT_EQ(Shown(id, UI_NAME_CREATOR_CHILD_MODES), c.listShown) << c.what;
        EXPECT_EQ(Shown(id, UI_NAME_CREATOR_CHILD_MODES_LABEL), c.listShown) << c.what;
        if (c.type == UI_NAME_CREATOR_GUILD_TAG)
            EXPECT_FALSE(Shown(id, UI_NAME_CREATOR_CHILD_DESCRIPTION)) << c.what;
        EXPECT_EQ(Lines(id), c.lines) << c.what;
        EXPECT_EQ(g_marks, c.marks) << c.what;
        EXPECT_EQ(Summary(id), c.summary) << c.what;
        EXPECT_EQ(Valid(id), c.valid) << c.what;
        FrameDestroy(id);
    }
}

// A tag has one mode in every region, unknown ones too: no list, no label,
// no description.
TEST_F(UiNameCreator, ATagShowsNoModesAndNoDescriptionInAnyRegion) {
    for (int32_t region = -1; region <= 7; ++region) {
        const uint32_t id = Make(UI_NAME_CREATOR_GUILD_TAG, region);
        EXPECT_FALSE(Shown(id, UI_NAME_CREATOR_CHILD_MODES)) << region;
        EXPECT_FALSE(Shown(id, UI_NAME_CREATOR_CHILD_MODES_LABEL)) << region;
        EXPECT_FALSE(Shown(id, UI_NAME_CREATOR_CHILD_DESCRIPTION)) << region;
        unsigned count = 0;
        const unsigned mode = *GmRegionGetDefaultNameModes(region < 0 || region > 6 ? 0 : unsigned(region), &count);
        EXPECT_EQ(CtlDropListGetItemValue(FrameGetChild(id, UI_NAME_CREATOR_CHILD_MODES), 0), mode) << region;
        FrameDestroy(id);
    }
}

// The list offers the region's modes by their labels, the first chosen;
// a change of mode swaps the lines: from simplified Chinese (0x77) to
// English (0x3B) the native-script and spaces lines go, the two-words line
// comes, and the description follows the mode.
TEST_F(UiNameCreator, AChangeOfModeSwapsTheLinesAndTheDescription) {
    const uint32_t id = Make(UI_NAME_CREATOR_CHARACTER, 5);
    const uint32_t list = FrameGetChild(id, UI_NAME_CREATOR_CHILD_MODES);
    ASSERT_EQ(CtlGetValueByParam74(list), 2u);
    EXPECT_EQ(CtlDropListGetItemValue(list, 0), uint32_t(NAME_MODE_CHS));
    EXPECT_EQ(CtlDropListGetItemValue(list, 1), uint32_t(NAME_MODE_ENGLISH));
    EXPECT_EQ(CtlGetValueByParam76(list), 0u);
    auto checks = [&] {
        std::vector<uint32_t> shown;
        for (const auto& line : Lines(id))
            shown.push_back(line.first);
        return shown;
    };
    EXPECT_EQ(checks(), (std::vector<uint32_t>{0, 1, 3, 5, 2}));
    EXPECT_FALSE(Shown(id, UI_NAME_CREATOR_CHILD_DESCRIPTION));  // mode 0 has none

    Take();
    CtlSendValue81(list, 1);
    FrameNotifyParent(list, CTL_DROPLIST_NOTIFY_CHANGED, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    EXPECT_EQ(checks(), (std::vector<uint32_t>{0, 1, 4, 2}));
    EXPECT_TRUE(Shown(id, UI_NAME_CREATOR_CHILD_DESCRIPTION));
    CArray<char16_t> coded;
    FrameSendMsg(FrameGetChild(id, UI_NAME_CREATOR_CHILD_DESCRIPTION), CTLTEXT_MSG_GET_STORED, nullptr, &coded);
    EXPECT_EQ(CodedTextId(coded.Ptr()), 1176u);
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>{UI_NAME_CREATOR_NOTIFY_CHANGED});
    // The hidden lines are kept and come back with their mode.
    EXPECT_TRUE(FrameGetChild(id, UI_NAME_CREATOR_CHILD_RULES + uint32_t{UI_NAME_RULE_NATIVE}));
    CtlSendValue81(list, 0);
    FrameNotifyParent(list, CTL_DROPLIST_NOTIFY_CHANGED, nullptr, nullptr);
    EXPECT_EQ(checks(), (std::vector<uint32_t>{0, 1, 3, 5, 2}));
}

// Every typed character notifies once, and the verdict the parent asks for
// inside the notification is already the new one; the name, its length
// and the focus pass through the box; disabling reaches every child.
TEST_F(UiNameCreator, EachChangeNotifiesOnceWithTheNewVerdictInPlace) {
    const uint32_t id = Make(UI_NAME_CREATOR_CHARACTER, 0);
    std::vector<uint32_t> verdicts;
    m_answer = [&](const FrameMsgNotify& notify) {
        if (notify.childId == id)
            verdicts.push_back(Valid(id));
    };
    Take();
    Type(id, u"Ann Bee");
    EXPECT_EQ(TakeIds(), std::vector<uint32_t>(7, UI_NAME_CREATOR_NOTIFY_CHANGED));
    // Up to "Ann " one word; "Ann B" has two and four letters.
    EXPECT_EQ(verdicts, (std::vector<uint32_t>{0, 0, 0, 0, 1, 1, 1}));

    char16_t name[8] = {};
    FrameSendMsg(id, UI_NAME_CREATOR_MSG_GET_NAME, reinterpret_cast<void*>(uintptr_t(8)), name);
    EXPECT_EQ(std::u16string(name), u"Ann Bee");
    uint32_t length = 0;
    FrameSendMsg(id, UI_NAME_CREATOR_MSG_GET_LENGTH, nullptr, &length);
    EXPECT_EQ(length, 7u);
    EXPECT_ASSERT(FrameSendMsg(id, UI_NAME_CREATOR_MSG_GET_NAME, reinterpret_cast<void*>(uintptr_t(8)), nullptr),
                  "dest");

    FrameSetKeyFocus(id);
    EXPECT_TRUE(FrameHasKeyFocus(Edit(id)));
    FrameEnable(id, 0);
    for (uint32_t code : {0u, 1u, 2u, 3u, 4u, 5u})
        EXPECT_FALSE(FrameIsEnabled(FrameGetChild(id, code))) << code;
}

// Whatever the box holds, only 33 characters are read; the rest is marked.
TEST_F(UiNameCreator, ALongBoxIsReadThroughTheNameBuffer) {
    const uint32_t id = Make(UI_NAME_CREATOR_CHARACTER, 0);
    const std::u16string long_(300, u'a');
    Type(id, long_);
    ASSERT_EQ(g_marks.size(), 300u);
    EXPECT_EQ(g_marks[5], 0u);
    EXPECT_EQ(g_marks[299], 1u);
    EXPECT_EQ(Summary(id), Coded(1173));
    EXPECT_EQ(Valid(id), 0u);
}

// Creator types and rule lines past their tables are the caller's error.
TEST_F(UiNameCreator, ImpossibleTypesAndChecksAreAsserted) {
    uintptr_t word = 0;
    FrameMsgHdr hdr{1, FRAME_MSG_CREATE, &word, 0, 0, 0};
    FrameMsgCreate create{reinterpret_cast<void*>(uintptr_t(3))};
    EXPECT_ASSERT(UiNameCreatorProc(&hdr, &create, nullptr), "m_creatorType < NAME_CREATOR_TYPES");
    UiNameCreatorRuleParam param{RULE_CHECKS, 0};
    create.createParam = &param;
    EXPECT_ASSERT(UiNameCreatorRuleProc(&hdr, &create, nullptr), "rulesCheck < RULE_CHECKS");
    create.createParam = nullptr;
    EXPECT_ASSERT(UiNameCreatorRuleProc(&hdr, &create, nullptr), "msg.createParam");
    UiNameCreatorRuleParam good{UI_NAME_RULE_MAXIMUM, 0};
    const uint32_t line = FrameCreate(m_parent, 0, 5, UiNameCreatorRuleProc, &good);
    ASSERT_TRUE(line);
    EXPECT_ASSERT(FrameSendMsg(line, UI_NAME_RULE_MSG_SET_MODE, reinterpret_cast<void*>(uintptr_t(6)), nullptr),
                  "nameMode <= NAME_MODES");
    FrameDestroy(line);
}
