// The character cards and the info panel under a test parent: the cards
// over the real carousel (names to indexes, removal keeping the slots,
// renames, the carousel's choice passed up), the region pictures, the
// bottom strip against an independent table, and the panel's lines and
// answers for summaries of every kind.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/array.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/gr/grtest.h"
#include "qv/char/chardata.h"
#include "qv/const/constchar.h"
#include "qv/const/constmission.h"
#include "qv/const/constmissiontest.h"
#include "qv/net/cli/lscli.h"
#include "qv/net/cli/lspriv.h"
#include "qv/ui/char/uicharinfo.h"
#include "qv/ui/char/uicharselector.h"
#include "qv/ui/char/uicharsum.h"
#include "qv/ui/uiarttest.h"
#include "qv/ui/uicardsel.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

const uint8_t s_selNoHall[16] = {};
const uint8_t s_selHall[16] = {7, 1, 2, 3};

// The defaults make a valid level 1 character of campaign 1, so a case names only what it is
// about. Cases use designated initializers, which must follow the order of these fields; moving a
// field breaks the cases that name it out of turn.
struct SelBlob {
    uint32_t pvp = 0, map = 0, appearance = 0, campaign = 1, secondary = 0, level = 1;
    bool hall = false;
};

// Runs the real summary encoder, so the tests feed the decoder genuine blobs and not hand-written
// bytes. The result is copied out because the CArray dies with this call.
std::vector<uint8_t> SelEncode(const SelBlob& b) {
    UiCharSummary s;
    s.Set(b.pvp, 1, b.map, 0, b.hall ? s_selHall : s_selNoHall, b.appearance, b.campaign, 0, nullptr, nullptr,
          nullptr, b.secondary, b.level, 0);
    CArray<uint8_t> blob;
    s.Encode(&blob);
    return std::vector<uint8_t>(blob.Ptr(), blob.Ptr() + blob.Count());
}

// Both copies are clamped to their room, but dataBytes keeps the full blob size. A name as long as
// the field fills it and leaves no terminator; a shorter one is ended by the zeroed struct.
GcCharSummary SelSummary(const std::u16string& name, const std::vector<uint8_t>& blob) {
    GcCharSummary summary{};
    std::memcpy(summary.name, name.data(), std::min<size_t>(name.size(), GC_NAME_CHARS) * 2);
    summary.dataBytes = uint32_t(blob.size());
    std::memcpy(summary.data, blob.data(), std::min<size_t>(blob.size(), GC_SUMMARY_DATA_BYTES));
    return summary;
}

// Maps of our own in the mission table: region and name text.
constexpr uint32_t SEL_MAP_REGION3 = 12, SEL_MAP_REGION21 = 13, SEL_MAP_REGION27 = 14, SEL_MAP_NAME = 90001;
void SelSetMaps() {
    const uint32_t maps[3][2] = {{SEL_MAP_REGION3, 3}, {SEL_MAP_REGION21, 21}, {SEL_MAP_REGION27, 27}};
    for (const auto& m : maps) {
        ConstMissionClientData record = *ConstMissionGetClientData(m[0]);
        // Regions run from 0 to UI_CHAR_SELECTOR_REGIONS - 1, which is 26. Regions 3 and 21 are
        // therefore in the table, and 27 is the first one outside it.
        record.region = m[1];
        record.flags = 0;
        record.nameTextId = SEL_MAP_NAME;
        ConstMissionTestSetRecord(m[0], &record);
    }
}

class UiCharSelectorTest : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        GcTestReset();
        SelSetMaps();
        // Records each choice by value, so the list does not depend on the notification's memory.
        // Building the string reads up to a terminator, so even a name of 20 characters must
        // arrive here with one. A null name is kept as "(none)" to tell an empty slot from a real
        // name.
        m_answer = [this](const FrameMsgNotify& n) {
            if (n.notifyId == UI_CHAR_SELECTOR_NOTIFY_CHOSEN) {
                const auto* c = static_cast<const UiCharSelectorChosen*>(n.data);
                m_chosen.push_back({c->name ? std::u16string(c->name) : u"(none)", c->activate, c->index});
            }
        };
    }
    void TearDown() override {
        if (m_frame)
            FrameDestroy(m_frame);
        // Checked after the frame is gone: destroying the selector has to take the carousel and
        // its cards along, so a count above zero means a card outlived its frame.
        EXPECT_EQ(UiCardSelectTestCardCount(), 0u);
        GcTestReset();
        ConstMissionTestReset();
        UiFixture::TearDown();
    }
    void Make(FrameSize size = {1200, 600}) {
        m_frame = MakeChild(UiCharSelectorProc, 0, size);
    }
    // An empty name stands for an empty slot and sends a null summary. Otherwise the summary is a
    // local that ends with this call, which is enough because the card holds its own copy.
    void Add(const std::u16string& name) {
        if (name.empty()) {
            UiCharSelectorAdd add{nullptr, nullptr};
            FrameSendMsg(m_frame, UI_CHAR_SELECTOR_MSG_ADD, &add, nullptr);
            return;
        }
        const GcCharSummary summary = SelSummary(name, SelEncode({}));
        UiCharSelectorAdd add{&summary, nullptr};
        FrameSendMsg(m_frame, UI_CHAR_SELECTOR_MSG_ADD, &add, nullptr);
    }
    int32_t Selected() {
        // -2 is neither a card index nor the -1 for no selection, so a message that goes
        // unanswered cannot pass for a valid result.
        int32_t index = -2;
        FrameSendMsg(m_frame, UI_CHAR_SELECTOR_MSG_GET_SELECTED, nullptr, &index);
        return index;
    }
    void Select(const char16_t* name) { FrameSendMsg(m_frame, UI_CHAR_SELECTOR_MSG_SELECT, const_cast<char16_t*>(name), nullptr); }
    uint32_t Carousel() { return FrameGetChild(m_frame, 0); }

    struct Chosen {
        std::u16string name;
        uint32_t activate, index;
        bool operator==(const Chosen&) const = default;
    };
    uint32_t m_frame = 0;
    std::vector<Chosen> m_chosen;
};

TEST_F(UiCharSelectorTest, NamesMapToCardsThatKeepTheirIndexesThroughRemovalAndRename) {
    Make();
    Add(u"Demo Ranger");
    Add(u"");
    Add(u"Twenty Characters Xy");  // fills the name without an end
    // The empty slot counts as a card, which puts the third name at index 2 and not 1.
    EXPECT_EQ(UiCardSelectTestGet(Carousel()).cards.size(), 3u);

    Select(u"Twenty Characters Xy");
    EXPECT_EQ(Selected(), 2);
    Select(u"Nobody");  // unknown: the selection stays
    EXPECT_EQ(Selected(), 2);
    Select(nullptr);
    EXPECT_EQ(Selected(), -1);

    // Removing the first card leaves its slot: the last keeps index 2.
    FrameSendMsg(m_frame, UI_CHAR_SELECTOR_MSG_REMOVE, const_cast<char16_t*>(u"Demo Ranger"), nullptr);
    EXPECT_EQ(UiCardSelectTestGet(Carousel()).cards.size(), 3u);
    Select(u"Demo Ranger");
    // The selection was already -1, and an unknown name leaves it alone. Had the removed card
    // still been found, this would be 0.
    EXPECT_EQ(Selected(), -1);
    Select(u"Twenty Characters Xy");
    EXPECT_EQ(Selected(), 2);

    UiCharSelectorRename rename{};
    StrCopy(rename.oldName, u"Twenty Characters Xy", 20);
    // 20 characters of 2 bytes are 40 bytes, the whole array, so the old name travels without a
    // terminator. The selector must stop comparing at 20 characters and not look for an end.
    std::memcpy(rename.oldName, u"Twenty Characters Xy", 40);
    StrCopy(rename.newName, u"Renamed Ranger", 20);
    FrameSendMsg(m_frame, UI_CHAR_SELECTOR_MSG_RENAME, &rename, nullptr);
    // Clears the selection first. Without this, index 2 would stay selected when the old name is
    // not found, and the check for -1 could not tell a failed lookup from a successful one.
    Select(nullptr);
    Select(u"Twenty Characters Xy");
    EXPECT_EQ(Selected(), -1);
    Select(u"Renamed Ranger");
    EXPECT_EQ(Selected(), 2);

    // The carousel's choices reach the parent with the card's name.
    UiCardSelectNote notes[] = {{1, 2}, {0, 1}, {0, 0}};
    // A note holds the activate word and then the card index: {1, 2} reaches the parent as index 2
    // with activate 1. Index 1 was added empty and index 0 has been removed, and both report a
    // null name.
    for (UiCardSelectNote& note : notes)
        FrameNotifyParent(Carousel(), UI_CARDSEL_NOTIFY_SELECTED, &note, nullptr);
    EXPECT_EQ(m_chosen, (std::vector<Chosen>{{u"Renamed Ranger", 1, 2}, {u"(none)", 0, 1}, {u"(none)", 0, 0}}));
    // Removal kept all three slots, so 2 is the last valid index and 3 is the first that must
    // assert.
    UiCardSelectNote beyond{0, 3};
    EXPECT_ASSERT(FrameNotifyParent(Carousel(), UI_CARDSEL_NOTIFY_SELECTED, &beyond, nullptr),
                  "index < m_cards.Count()");

    FrameSendMsg(m_frame, UI_CHAR_SELECTOR_MSG_CLEAR, nullptr, nullptr);
    EXPECT_EQ(UiCardSelectTestGet(Carousel()).cards.size(), 0u);
}

TEST_F(UiCharSelectorTest, RegionPicturesFallBackToRegionSevenForEveryUnreadableSummary) {
    const uint32_t mapRegion3 = SEL_MAP_REGION3, mapRegion21 = SEL_MAP_REGION21;
    const uint8_t garbage[5] = {99, 1, 2, 3, 4};
    struct Case {
        const char* what;
        std::vector<uint8_t> blob;
        uint32_t file;
    } cases[] = {
        {"region 3", SelEncode({.map = mapRegion3}), 164418},
        {"region 21", SelEncode({.map = mapRegion21}), 293931},
        {"map 877", SelEncode({.map = MISSIONS}), 164404},
        {"map far beyond", SelEncode({.map = 0x7FFFFFFF}), 164404},
        {"undecodable", std::vector<uint8_t>(garbage, garbage + 5), 164404},
        {"empty", {}, 164404},
    };
    // The empty case passes a length of 0 with a pointer that may be null, so the function has to
    // settle on the fallback without reading the blob.
    for (const Case& c : cases)
        EXPECT_EQ(UiCharSelectorRegionFile(c.blob.data(), unsigned(c.blob.size())), c.file) << c.what;
    const std::vector<uint8_t> far = SelEncode({.map = SEL_MAP_REGION27});
    EXPECT_EQ(UiCharSelectorRegionFile(far.data(), unsigned(far.size())), 164404u) << "region 27";
    // A length past the blob's room reads only the room.
    std::vector<uint8_t> big = SelEncode({.map = mapRegion3});
    // The real encoding stays at the front and only padding follows, so region 3 must still be
    // found. The buffer truly has 200 bytes, which keeps the length passed below within its
    // memory.
    big.resize(200, 0xEE);
    EXPECT_EQ(UiCharSelectorRegionFile(big.data(), 200), 164418u);
}

TEST_F(UiCharSelectorTest, TheBottomStripMatchesTheReferenceForWideAndNarrowFrames) {
    const float widths[] = {1200, 800};
    std::ostringstream input;
    for (float w : widths)
        input << w << "\n";
    // The reference gets one width per line and answers with eight rows of x, y, u and t for each.
    // The stream is read on across the loop below, so both loops must take the widths in the same
    // order.
    std::istringstream ref(TestRunReference("tools/charstrip_ref.py", input.str()));
    for (float w : widths) {
        SCOPED_TRACE(testing::Message() << "width " << w);
        if (m_frame)
            FrameDestroy(m_frame);
        Make({w, 600});
        const std::vector<HGrModel> models = UiTestLayerModels(m_frame, 0);
        ASSERT_EQ(models.size(), 1u);
        const std::vector<float> v = GrTestModelVertices(models[0]);
        // Eight vertices of five floats each. Floats 0 and 1 are compared as the position and 3
        // and 4 as the texture coordinates; float 2 is passed over because the reference has no
        // column for it.
        ASSERT_EQ(v.size(), 8u * 5);
        for (unsigned i = 0; i < 8; ++i) {
            float x, y, u, t;
            ref >> x >> y >> u >> t;
            EXPECT_NEAR(v[i * 5 + 0], x, 1e-3) << "vertex " << i;
            EXPECT_NEAR(v[i * 5 + 1], y, 1e-3) << "vertex " << i;
            EXPECT_NEAR(v[i * 5 + 3], u, 1e-6) << "vertex " << i;
            EXPECT_NEAR(v[i * 5 + 4], t, 1e-6) << "vertex " << i;
        }
        // Three quads side by side. The vertices pair up into four columns, 0-1, 2-3, 4-5 and 6-7,
        // and neighbouring quads share a column. The first quad is the triangles 0, 2, 3 and 0, 3,
        // 1, which meet along the edge 0-3.
        EXPECT_EQ(GrTestModelIndices(models[0]),
                  (std::vector<uint16_t>{0, 2, 3, 0, 3, 1, 2, 4, 5, 2, 5, 3, 4, 6, 7, 4, 7, 5}));
    }
}

// ------------------------------------------------------------ info panel

class UiCharInfoTest : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        GcTestReset();
        SelSetMaps();
    }
    void TearDown() override {
        if (m_frame)
            FrameDestroy(m_frame);
        GcTestReset();
        ConstMissionTestReset();
        UiFixture::TearDown();
    }
    // The panel is given only a name and finds its summary in this list, so the tests fill the
    // list before they create the panel.
    static void Account(const GcCharSummary& summary) { GcState().summaries.Add(summary); }
    uint32_t Word(uint32_t msg) {
        // A value that no case expects, so an unanswered message fails the comparison.
        uint32_t value = 0xDEAD;
        FrameSendMsg(m_frame, msg, nullptr, &value);
        return value;
    }
    std::u16string Stored(uint32_t code) {
        CArray<char16_t> text;
        FrameSendMsg(FrameGetChild(m_frame, code), CTLTEXT_MSG_GET_STORED, nullptr, &text);
        return std::u16string(text.Ptr(), text.Count());
    }
    // The first text id of a shown child's text, 0 for a hidden child.
    std::pair<uint32_t, std::u16string> Line(uint32_t code) {
        if (!FrameIsShown(FrameGetChild(m_frame, code)))
            return {0, u""};
        const std::u16string text = Stored(code);
        return {CodedTextId(text.c_str()), text};
    }
    uint32_t m_frame = 0;
};

TEST_F(UiCharInfoTest, LinesAndAnswersFollowTheSummary) {
    const uint32_t namedMap = SEL_MAP_REGION3;
    // Each call fills a different slot of the appearance word, so the results can be combined with
    // a bitwise or.
    const uint32_t female = CharCliAppearanceSetSlot(6, 1);
    const uint32_t warrior = CharCliAppearanceSetSlot(3, 1);
    const uint8_t v3[37] = {3, 0};
    struct Case {
        const char* what;
        std::vector<uint8_t> blob;
        const char16_t* summaryName;  // the login server's, when it differs
        // The answer is the campaign as stored: 9 comes back as 9 although its line is hidden. -1
        // means there is no valid summary for the name.
        int32_t chapter;
        // Profession 11 is the answer for both professions when the summary is not valid, and also
        // for a secondary profession of 14.
        uint32_t pvp, primary, secondary, valid;
        // Text ids of the lines (0 hidden): type, campaign, level, location, professions, invalid.
        uint32_t type, campaign, location, professions, invalid;
        uint32_t sexText;
    } cases[] = {
        {"outdated", std::vector<uint8_t>(v3, v3 + 37), nullptr, -1, 0, 11, 11, 0, 0, 0, 0, 0, 460, 11},
        {"world character", SelEncode({.map = namedMap, .appearance = warrior | female, .campaign = 2, .secondary = 4, .level = 20}),
         nullptr, 2, 0, 1, 4, 1, 456, ConstChapterGetTextId2(2), 455, 767, 0, 10},
        {"pvp hides the campaign", SelEncode({.pvp = 1, .map = namedMap, .appearance = warrior, .campaign = 3}), nullptr, 3, 1,
         1, 0, 1, 457, 0, 455, ConstCharGetProfessionTextId(1), 0, 11},
        {"guild hall whatever the map", SelEncode({.map = namedMap, .campaign = 1, .hall = true}), nullptr, 1, 0, 0, 0, 1, 456,
         ConstChapterGetTextId2(1), 455, 3, 0, 11},
        {"campaign beyond the texts", SelEncode({.campaign = 9, .secondary = 14}), nullptr, 9, 0, 0, 11, 1, 456, 0, 0, 3, 0,
         11},
        {"renamed meanwhile", SelEncode({.campaign = 1}), u"Someone Else", -1, 0, 11, 11, 0, 0, 0, 0, 0, 460, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the account's list between cases. Otherwise the last row would still find a
        // "Demo Ranger" left by an earlier one and the panel would not turn invalid.
        GcTestReset();
        Account(SelSummary(c.summaryName ? c.summaryName : u"Demo Ranger", c.blob));
        if (m_frame)
            FrameDestroy(m_frame);
        m_frame = MakeChild(UiCharInfoProc, 0, {400, 300}, const_cast<char16_t*>(u"Demo Ranger"));
        // No row expects chapter 0, so an unanswered message shows up as a failure.
        int32_t chapter = 0;
        FrameSendMsg(m_frame, UI_CHAR_INFO_MSG_GET_CHAPTER, nullptr, &chapter);
        EXPECT_EQ(chapter, c.chapter);
        EXPECT_EQ(Word(UI_CHAR_INFO_MSG_IS_PVP), c.pvp);
        EXPECT_EQ(Word(UI_CHAR_INFO_MSG_GET_PROF_PRIMARY), c.primary);
        EXPECT_EQ(Word(UI_CHAR_INFO_MSG_GET_PROF_SECONDARY), c.secondary);
        EXPECT_EQ(Word(UI_CHAR_INFO_MSG_IS_VALID), c.valid);
        EXPECT_EQ(Line(UI_CHAR_INFO_CHILD_NAME).first, UI_CHAR_INFO_TEXT_NAME);
        EXPECT_EQ(Line(UI_CHAR_INFO_CHILD_TYPE).first, c.type);
        EXPECT_EQ(Line(UI_CHAR_INFO_CHILD_CAMPAIGN).first, c.campaign);
        EXPECT_EQ(Line(UI_CHAR_INFO_CHILD_LOCATION).first, c.location);
        EXPECT_EQ(Line(UI_CHAR_INFO_CHILD_PROFESSIONS).first, c.professions);
        EXPECT_EQ(Line(UI_CHAR_INFO_CHILD_INVALID).first, c.invalid);
        // The sex word goes on the type line of a valid summary and on the invalid line otherwise,
        // so the line to inspect depends on the case.
        const uint32_t shown = c.valid ? UI_CHAR_INFO_CHILD_TYPE : UI_CHAR_INFO_CHILD_INVALID;
        const std::u16string withSex = TextAppendCodedId(TextBuildCodedId(c.valid ? c.type : c.invalid), c.sexText);
        // Comparing through c_str() stops at the first null, so a terminator counted in the stored
        // text does not matter.
        EXPECT_EQ(Stored(shown).c_str(), withSex) << "the sex word appended";
        // The level has no column in the table because its text id is the same for every valid
        // row.
        if (c.valid)
            EXPECT_EQ(Line(UI_CHAR_INFO_CHILD_LEVEL).first, UI_CHAR_INFO_TEXT_LEVEL);
    }
    // The answers need somewhere to go.
    EXPECT_ASSERT(FrameSendMsg(m_frame, UI_CHAR_INFO_MSG_IS_VALID, nullptr, nullptr), "summaryIsValid");
}

TEST_F(UiCharInfoTest, LayoutStacksTheShownLinesFromTheTopAndMeasuresAtLeastTheMinimum) {
    Account(SelSummary(u"Demo Ranger", SelEncode({.campaign = 1, .level = 3})));
    m_frame = MakeChild(UiCharInfoProc, 0, {400, 300}, const_cast<char16_t*>(u"Demo Ranger"));
    const FrameSize size = FrameCalcSize(m_frame, {1000, 1000});
    EXPECT_GE(size.w, 256.0f);
    EXPECT_GE(size.h, 140.0f);
    // Name first at the top, 15 in from the left; each shown line below the
    // one before it.
    const FrameRectF name = FrameGetFrameRect(FrameGetChild(m_frame, UI_CHAR_INFO_CHILD_NAME));
    FrameRectF previous{};
    EXPECT_FLOAT_EQ(name.x0, 15);
    // y grows upwards, so y1 is a line's top edge. In a panel 300 high, the name starts half a
    // font height below the top.
    EXPECT_FLOAT_EQ(name.y1, 300 - FrameGetFontHeight(m_frame) / 2);
    previous = name;
    for (uint32_t code : {UI_CHAR_INFO_CHILD_PROFESSIONS, UI_CHAR_INFO_CHILD_TYPE, UI_CHAR_INFO_CHILD_CAMPAIGN,
                          UI_CHAR_INFO_CHILD_LEVEL}) {
        const FrameRectF r = FrameGetFrameRect(FrameGetChild(m_frame, code));
        // Less or equal lets a line touch the one above it but not overlap it.
        EXPECT_LE(r.y1, previous.y0) << "child " << code;
        previous = r;
    }
}

}  // namespace
